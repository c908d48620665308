/*
 * Assembles the Linux services bundle from an X11 shortcut service, a GTK clipboard, a D-Bus file
 * manager, a GIO URL opener and a tray factory. The bundle is filled at once, but the tray is made
 * only when make_tray is called, and that call opens the session bus again for itself. A missing
 * bus is an error for the tray alone; the file manager is built with a null bus instead.
 */
#include "desktop_services.hpp"

#include "dbus_file_manager.hpp"
#include "gio_url_opener.hpp"
#include "gtk_file_clipboard.hpp"
#include "status_notifier_tray.hpp"
#include "x11_shortcut_service.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace quom::shell {

namespace {

using linux_platform::StatusNotifierTray;

// The session bus, or null on a machine without one (the file manager then opens folders).
GDBusConnection* session_bus(std::string* reason) {
    GError* error = nullptr;
    // The caller owns one reference to the returned bus and has to drop it.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) {
        if (reason != nullptr) *reason = error->message;
        g_error_free(error);
    }
    return bus;
}

// The StatusNotifierItem behind the shell's Tray.
class StatusNotifierTrayAdapter final : public Tray {
public:
    explicit StatusNotifierTrayAdapter(std::unique_ptr<StatusNotifierTray> tray) : tray_(std::move(tray)) {}
    // The item stays on the bus for the life of the application.
    void show() override {}
    void hide() override {}
    void set_pause_checked(bool checked) override { tray_->set_pause_checked(checked); }

private:
    std::unique_ptr<StatusNotifierTray> tray_;
};

Result<std::unique_ptr<Tray>> make_status_notifier_tray(const TraySpec& spec) {
    std::string reason;
    GDBusConnection* bus = session_bus(&reason);
    if (bus == nullptr) return Error{"no session bus for the tray icon: " + reason};

    // The menu's clicks need the tray itself, to read the pause item's check mark.
    auto created = std::make_shared<StatusNotifierTray*>(nullptr);
    linux_platform::TrayCallbacks callbacks;
    callbacks.activate = spec.handlers.activate;
    callbacks.menu_item = [created, on_item = spec.handlers.menu_item](const std::string& id) {
        std::optional<bool> checked;
        // *created stays null until the tray exists; a click before then, or on another item,
        // passes no check mark.
        if (id == kPauseItemId && *created != nullptr) checked = (*created)->pause_checked();
        on_item(id, checked);
    };
    auto tray = StatusNotifierTray::create(bus, std::move(callbacks));
    // Released ahead of the error check, so success and failure both give the reference back.
    g_object_unref(bus);
    if (!tray) return Error{tray.error()};
    *created = tray->get();
    for (const TrayMenuItem& item : spec.menu) {
        if (item.id == kPauseItemId) (*tray)->set_pause_checked(item.checked);
    }
    return std::unique_ptr<Tray>(std::make_unique<StatusNotifierTrayAdapter>(std::move(tray).value()));
}

}  // namespace

DesktopServices make_desktop_services(HotkeyCallback on_hotkey) {
    DesktopServices services;
    services.shortcuts = std::make_unique<linux_platform::X11ShortcutService>(std::move(on_hotkey));
    services.clipboard = std::make_unique<linux_platform::GtkFileClipboard>();
    GDBusConnection* bus = session_bus(nullptr);
    services.file_manager = std::make_unique<linux_platform::DBusFileManager>(bus);
    // g_object_unref does not accept null, which session_bus returns when there is no bus.
    if (bus != nullptr) g_object_unref(bus);
    services.url_opener = std::make_unique<linux_platform::GioUrlOpener>();
    services.make_tray = make_status_notifier_tray;
    return services;
}

}  // namespace quom::shell
