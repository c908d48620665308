#pragma once

// QUOM's tray icon as a StatusNotifierItem on the session bus, with its menu over
// com.canonical.dbusmenu. The item registers with the StatusNotifierWatcher whenever one
// is on the bus, again each time one appears, and keeps working while none is.
//
// Construct and destroy on the thread that runs the default GLib main context (GTK's
// main thread); the callbacks run there. checked and set_checked may be called from any
// thread.

#include "dbus_menu.hpp"
#include "glib_handles.hpp"
#include "quom/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quom::linux_platform {

struct TrayCallbacks {
    // A left click on the icon.
    std::function<void()> activate;
    // A menu item was chosen, by its id. A check item's mark has already been flipped.
    std::function<void(const std::string& item_id)> menu_item;
};

class StatusNotifierTray {
public:
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";

    // Shows `menu` as the item's menu. Fails when the item or its menu cannot be exported on `bus`.
    static Result<std::unique_ptr<StatusNotifierTray>> create(GDBusConnection* bus, std::vector<MenuEntry> menu,
                                                              TrayCallbacks callbacks);
    ~StatusNotifierTray();
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    // A check item's mark, by the item's id.
    bool checked(std::string_view item_id) const;
    void set_checked(std::string_view item_id, bool checked);

    // Whether a StatusNotifierWatcher is on the bus, that is whether the desktop has a
    // tray to show the item in. Main thread.
    bool watcher_present() const { return watcher_present_; }

    // The bus name the item is known by ("org.kde.StatusNotifierItem-<pid>-<n>").
    const std::string& bus_name() const { return bus_name_; }

    // D-Bus entry points; public for the vtable and the bus callbacks.
    void handle_call(const gchar* method, GDBusMethodInvocation* invocation);
    GVariant* property(const gchar* name);
    void on_name_acquired();
    void on_watcher_appeared();
    void on_watcher_vanished();

private:
    StatusNotifierTray(GDBusConnection* bus, TrayCallbacks callbacks);
    void register_with_watcher();

    GObjectPtr<GDBusConnection> bus_;
    TrayCallbacks callbacks_;
    std::string bus_name_;
    std::unique_ptr<DBusMenu> menu_;
    GVariantPtr icon_pixmaps_;
    unsigned registration_ = 0;
    unsigned name_owner_ = 0;
    unsigned watcher_watch_ = 0;
    // Main thread only: registration waits until both are true.
    bool name_acquired_ = false;
    bool watcher_present_ = false;
};

}  // namespace quom::linux_platform
