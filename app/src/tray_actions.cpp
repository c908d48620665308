/*
 * Defines the tray's menu and turns a chosen item's id into a decision that the caller carries
 * out. Both functions must agree on the ids; an unknown one gives Nothing.
 */
#include "tray_actions.hpp"

namespace quom::shell {

std::vector<TrayMenuItem> tray_menu(bool pause_checked) {
    using Kind = TrayMenuItem::Kind;
    return {
        {"open", Kind::Item, "Open QUOM", false},
        {"clip", Kind::Item, "Clip now", false},
        {std::string(kPauseItemId), Kind::CheckItem, "Pause capture", pause_checked},
        {"", Kind::Separator, "", false},
        {"quit", Kind::Item, "Quit QUOM", false},
    };
}

TrayDecision decide_tray_item(std::string_view item_id, std::optional<bool> checked) {
    using Action = TrayDecision::Action;
    if (item_id == "open") return {Action::ShowMain};
    if (item_id == "clip") return {Action::ClipWholeBuffer};
    if (item_id == kPauseItemId) {
        // The mark means paused, so true turns capture off, while false and nullopt turn it on.
        const bool paused = checked.value_or(false);
        return {Action::SetCapture, paused ? Capture::Off : Capture::On};
    }
    if (item_id == "quit") return {Action::Quit};
    return {Action::Nothing};
}

}  // namespace quom::shell
