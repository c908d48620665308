#pragma once

// The tray's menu and what each of its items asks for.

#include "quom/actions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom::shell {

struct TrayMenuItem {
    enum class Kind { Item, CheckItem, Separator };
    std::string id;  // empty for the separator
    Kind kind = Kind::Item;
    std::string text;
    bool checked = false;
};

inline constexpr std::string_view kTrayTooltip = "QUOM";
inline constexpr std::string_view kPauseItemId = "pause";

// "Open QUOM", "Clip now", "Pause capture" (checked while paused), a separator, "Quit QUOM".
std::vector<TrayMenuItem> tray_menu(bool pause_checked);

struct TrayDecision {
    enum class Action { Nothing, ShowMain, ClipWholeBuffer, SetCapture, Quit };
    Action action = Action::Nothing;
    Capture capture = Capture::On;  // SetCapture only
};

// A menu item chosen by id. `checked` is the pause item's check mark after the tray
// toggled it for the click; nullopt when it could not be read (capture then resumes).
TrayDecision decide_tray_item(std::string_view item_id, std::optional<bool> checked);

}  // namespace quom::shell
