#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

inline constexpr std::string_view kDesktopApp = "*desktop*";

// A voice-chat app QUOM knows by name, with the names its Linux builds run under.
struct KnownApp {
    std::string_view exe;  // the settings value, Windows spelling
    std::string_view label;
    std::vector<std::string_view> linux_names;  // aliases with the same label
};

// The known apps, in the order they are offered.
std::span<const KnownApp> known_apps();

// "Desktop audio" for "*desktop*"; a known app's label (by exe or alias, ASCII case
// ignored); otherwise the name without trailing ".exe", then without trailing ".EXE".
std::string app_label(std::string_view exe);

// Whether a running process called `process_name` is the app named by the `app`
// setting: the value without a trailing ".exe" (any case) equals the process name
// ignoring ASCII case, or both name the same known app.
bool process_matches_app(std::string_view process_name, std::string_view app_setting);

}  // namespace quom
