/*
 * Turns the app setting into a label for people and decides whether a running process belongs to
 * that app. Both go through one table that ties a Windows executable name to its label and Linux
 * process names. Names missing from the table still work, by comparing or trimming the text
 * itself.
 */
#include "quom/app_label.hpp"

#include "quom/text.hpp"

#include <algorithm>

namespace quom {

// Built once on the first call and never changed, so the span and pointers to its entries stay
// valid until the program ends.
std::span<const KnownApp> known_apps() {
    // Settings keep the Windows spelling so settings.json stays portable; the Linux
    // builds of the same apps run under these names.
    static const std::vector<KnownApp> apps = {
        {"Discord.exe", "Discord", {"Discord"}},
        {"DiscordPTB.exe", "Discord PTB", {"DiscordPTB", "discord-ptb"}},
        {"DiscordCanary.exe", "Discord Canary", {"DiscordCanary", "discord-canary"}},
        {"TeamSpeak.exe", "TeamSpeak", {"TeamSpeak", "teamspeak-client"}},
        {"ts3client_win64.exe", "TeamSpeak 3", {"ts3client_linux_amd64"}},
        {"mumble.exe", "Mumble", {"mumble"}},
        {"Guilded.exe", "Guilded", {"Guilded"}},
        {"ms-teams.exe", "Microsoft Teams", {"teams-for-linux", "teams"}},
        {"Zoom.exe", "Zoom", {"zoom", "ZoomLauncher"}},
        {"slack.exe", "Slack", {"slack"}},
        {"Element.exe", "Element", {"element-desktop"}},
    };
    return apps;
}

// Compares without regard to ASCII case; the first entry that matches by executable or Linux name
// wins, and an unknown name gives null.
static const KnownApp* find_known_app(std::string_view name) {
    for (const auto& app : known_apps()) {
        if (ascii_iequals(app.exe, name)) return &app;
        auto alias = std::find_if(app.linux_names.begin(), app.linux_names.end(),
                                  [&](std::string_view linux_name) { return ascii_iequals(linux_name, name); });
        if (alias != app.linux_names.end()) return &app;
    }
    return nullptr;
}

// Removes every repeat, so "a.exe.exe" becomes "a". Case must match exactly, and an empty suffix
// would loop forever.
static std::string_view strip_trailing(std::string_view name, std::string_view suffix) {
    while (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
        name.remove_suffix(suffix.size());
    }
    return name;
}

std::string app_label(std::string_view exe) {
    if (exe == kDesktopApp) return "Desktop audio";
    if (const KnownApp* app = find_known_app(exe)) return std::string(app->label);
    return std::string(strip_trailing(strip_trailing(exe, ".exe"), ".EXE"));
}

static std::string_view without_exe_suffix(std::string_view name) {
    constexpr std::string_view suffix = ".exe";
    // Strictly longer, so a bare ".exe" is kept rather than becoming empty.
    if (name.size() > suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix)) {
        name.remove_suffix(suffix.size());
    }
    return name;
}

bool process_matches_app(std::string_view process_name, std::string_view app_setting) {
    if (process_name.empty() || app_setting.empty()) return false;
    if (ascii_iequals(process_name, app_setting)) return true;
    if (ascii_iequals(process_name, without_exe_suffix(app_setting))) return true;
    const KnownApp* wanted = find_known_app(app_setting);
    // Equal pointers mean the same table entry: "teams" matches "ms-teams.exe" here although the
    // texts differ. Without the null test, two unknown names would count as the same app.
    return wanted != nullptr && find_known_app(process_name) == wanted;
}

}  // namespace quom
