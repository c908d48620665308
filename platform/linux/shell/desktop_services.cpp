#include "desktop_services.hpp"

#include "dbus_file_manager.hpp"
#include "gobject_ref.hpp"
#include "gio_url_opener.hpp"
#include "gtk_file_clipboard.hpp"
#include "portal_shortcut_service.hpp"
#include "status_notifier_tray.hpp"
#include "x11_shortcut_service.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace quom::shell {

namespace {

using linux_platform::StatusNotifierTray;

// The user's D-Bus bus, or null on a machine without one (the file manager then opens folders).
GRef<GDBusConnection> user_bus(std::string* reason) {
    g_autoptr(GError) error = nullptr;
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (error != nullptr && reason != nullptr) *reason = error->message;
    return bus;
}

linux_platform::MenuEntry menu_entry(const TrayMenuItem& item) {
    using linux_platform::MenuEntryKind;
    const MenuEntryKind kind = item.kind == TrayMenuItem::Kind::CheckItem   ? MenuEntryKind::CheckItem
                               : item.kind == TrayMenuItem::Kind::Separator ? MenuEntryKind::Separator
                                                                            : MenuEntryKind::Item;
    return {item.id, kind, item.text, item.checked};
}

// The StatusNotifierItem behind the shell's Tray.
class StatusNotifierTrayAdapter final : public Tray {
public:
    explicit StatusNotifierTrayAdapter(std::unique_ptr<StatusNotifierTray> tray) : tray_(std::move(tray)) {}
    void set_pause_checked(bool checked) override { tray_->set_checked(kPauseItemId, checked); }
    bool shown() const override { return tray_->watcher_present(); }

private:
    std::unique_ptr<StatusNotifierTray> tray_;
};

Result<std::unique_ptr<Tray>> make_status_notifier_tray(const TrayConfig& config) {
    std::string reason;
    GRef<GDBusConnection> bus = user_bus(&reason);
    if (!bus) return Error{"no D-Bus connection for the tray icon: " + reason};

    // The menu's clicks need the tray itself, to read the pause item's check mark.
    auto created = std::make_shared<StatusNotifierTray*>(nullptr);
    linux_platform::TrayCallbacks callbacks;
    callbacks.activate = config.handlers.activate;
    callbacks.menu_item = [created, on_item = config.handlers.menu_item](const std::string& id) {
        std::optional<bool> checked;
        if (id == kPauseItemId && *created != nullptr) checked = (*created)->checked(kPauseItemId);
        on_item(id, checked);
    };
    std::vector<linux_platform::MenuEntry> entries;
    for (const TrayMenuItem& item : config.menu) entries.push_back(menu_entry(item));
    // The item stays on the bus for the life of the application.
    auto tray = StatusNotifierTray::create(bus.get(), std::move(entries), std::move(callbacks));
    if (!tray) return tray.pass_error();
    *created = tray->get();
    return std::unique_ptr<Tray>(std::make_unique<StatusNotifierTrayAdapter>(std::move(tray).value()));
}

}  // namespace

DesktopServices make_desktop_services(HotkeyCallback on_hotkey, HotkeysRefusedCallback on_refused,
                                      FolderNotShownCallback on_folder_not_shown) {
    DesktopServices services;
    // X grabs on XWayland fire only while an X11 window has the focus: a Wayland session's
    // shortcuts belong to its portal.
    if (g_getenv("WAYLAND_DISPLAY") != nullptr) {
        services.shortcuts = std::make_unique<linux_platform::PortalShortcutService>(
            std::move(on_hotkey), std::move(on_refused), user_bus(nullptr).get());
    } else {
        services.shortcuts = std::make_unique<linux_platform::X11ShortcutService>(std::move(on_hotkey));
    }
    services.clipboard = std::make_unique<linux_platform::GtkFileClipboard>();
    services.file_manager =
        std::make_unique<linux_platform::DBusFileManager>(user_bus(nullptr).get(), std::move(on_folder_not_shown));
    services.url_opener = std::make_unique<linux_platform::GioUrlOpener>();
    services.make_tray = make_status_notifier_tray;
    return services;
}

}  // namespace quom::shell
