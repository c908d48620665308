#pragma once

// The tray icon with its menu, as the shell uses it. A desktop implementation (a
// StatusNotifierItem) is handed in through DesktopServices.

#include "tray_actions.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom::shell {

// Called on the main thread.
struct TrayHandlers {
    // A left click on the icon (on the button's release): open the main window.
    std::function<void()> activate;
    // A menu item chosen, by id; `checked` is the check item's mark after the click
    // toggled it, nullopt for other items or when it cannot be read.
    std::function<void(std::string_view item_id, std::optional<bool> checked)> menu_item;
};

struct TrayConfig {
    GdkPixbuf* icon = nullptr;  // borrowed for the call; the tray keeps its own reference
    std::string tooltip;
    std::vector<TrayMenuItem> menu;  // in display order
    TrayHandlers handlers;
};

// Every call on the main thread.
class Tray {
public:
    virtual ~Tray() = default;
    // The "Pause capture" item's check mark (checked while paused).
    virtual void set_pause_checked(bool checked) = 0;
    // Whether the desktop has a tray that shows the icon now: without one, nothing could
    // bring a hidden window back.
    virtual bool shown() const = 0;
};

}  // namespace quom::shell
