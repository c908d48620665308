#include "quom/hotkeys.hpp"

#include "quom/platform_words.hpp"

#include <algorithm>

namespace quom {
namespace {

// The entry's message when the desktop will not listen for it; the command line stays the way in.
std::string cannot_listen_message(const std::string& keys, std::string_view reason) {
    return keys + " can't be listened for: " + std::string(reason) +
           "; bind `quom clip` in your desktop's keyboard settings";
}

}  // namespace

std::string hotkey_description(const Hotkey& hotkey) {
    switch (hotkey_action(hotkey.action)) {
        case HotkeyAction::Toggle: return "Pause or resume capture";
        case HotkeyAction::Name: return "Name the last clip";
        case HotkeyAction::Clip: break;
    }
    if (hotkey.seconds == 0) return "Clip the whole buffer";
    return "Clip the last " + std::to_string(hotkey.seconds) + " seconds";
}

void register_hotkeys(App& app) {
    ShortcutService& shortcuts = app.platform.shortcuts;
    shortcuts.unregister_all();
    std::map<uint32_t, HotkeyBinding> registered;
    std::vector<std::string> errors;
    // Without a shortcut service every entry says so, and the command line stays the way in.
    auto unavailable = shortcuts.unavailable_reason();
    // The settings lock is held across the service calls so a settings change cannot
    // interleave with a half-built registration.
    app.with_settings_locked([&](const Settings& settings) {
        for (const Hotkey& hotkey : settings.hotkeys) {
            if (hotkey.keys.empty()) continue;
            auto id = shortcuts.parse(hotkey.keys);
            if (!id) {
                errors.push_back(hotkey.keys + std::string(platform_words().cannot_listen_suffix));
                continue;
            }
            if (unavailable) {
                errors.push_back(cannot_listen_message(hotkey.keys, *unavailable));
                continue;
            }
            shortcuts.describe(*id, hotkey_description(hotkey));
            if (!shortcuts.register_shortcut(*id)) {
                errors.push_back(hotkey.keys + " is taken by another app");
                continue;
            }
            registered[*id] = HotkeyBinding{hotkey_action(hotkey.action), hotkey.seconds};
        }
    });
    app.set_registered(std::move(registered));
    app.set_hotkey_errors(std::move(errors));
}

void refuse_hotkeys(App& app, const std::set<uint32_t>& ids, std::string_view reason) {
    ShortcutService& shortcuts = app.platform.shortcuts;
    std::vector<std::string> refused;
    app.with_settings_locked([&](const Settings& settings) {
        for (const Hotkey& hotkey : settings.hotkeys) {
            if (hotkey.keys.empty()) continue;
            auto id = shortcuts.parse(hotkey.keys);
            if (id && ids.contains(*id)) refused.push_back(cannot_listen_message(hotkey.keys, reason));
        }
    });
    if (refused.empty()) return;
    std::vector<std::string> errors = app.hotkey_errors();
    for (std::string& message : refused) {
        if (std::find(errors.begin(), errors.end(), message) == errors.end()) errors.push_back(std::move(message));
    }
    app.set_hotkey_errors(std::move(errors));
    // The Shortcuts view reads the state again and shows the messages.
    app.platform.shell.emit("changed", nullptr, EventTarget::AllWindows);
}

void pause_hotkeys(App& app, bool paused) {
    if (paused) {
        app.platform.shortcuts.unregister_all();
        return;
    }
    register_hotkeys(app);
}

}  // namespace quom
