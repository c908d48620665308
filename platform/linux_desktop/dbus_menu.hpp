#pragma once

// A flat menu exported over D-Bus as com.canonical.dbusmenu, which StatusNotifierItem
// hosts draw themselves. Method calls arrive on the default main context's thread (GTK's
// main thread); construct and destroy the menu there. Check marks may be set from any
// thread.

#include "glib_handles.hpp"
#include "quom/result.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quom::linux_platform {

enum class MenuEntryKind { Item, CheckItem, Separator };

struct MenuEntry {
    std::string id;  // handed to the click handler; empty for a separator
    MenuEntryKind kind = MenuEntryKind::Item;
    std::string label;
    bool checked = false;  // a check item's mark at the start
};

class DBusMenu {
public:
    // Called on the main thread with the entry's id. A check item's mark has already
    // been flipped by the click.
    using ClickHandler = std::function<void(const std::string& entry_id)>;

    static Result<std::unique_ptr<DBusMenu>> export_menu(GDBusConnection* bus, std::string object_path,
                                                         std::vector<MenuEntry> entries, ClickHandler on_click);
    ~DBusMenu();
    DBusMenu(const DBusMenu&) = delete;
    DBusMenu& operator=(const DBusMenu&) = delete;

    const std::string& object_path() const { return object_path_; }
    // False for an unknown id or an entry that is not a check item.
    bool checked(std::string_view entry_id) const;
    // Any thread. Hosts hear of the change through ItemsPropertiesUpdated.
    void set_checked(std::string_view entry_id, bool checked);

    // D-Bus entry points; public for the vtable.
    void handle_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* property(const gchar* name);

private:
    DBusMenu(GDBusConnection* bus, std::string object_path, std::vector<MenuEntry> entries, ClickHandler on_click);

    // Menu ids on the bus: 0 is the root, entry i is i + 1.
    int entry_index(int menu_id) const;
    GVariant* entry_properties(int menu_id, const std::vector<std::string>& names) const;
    GVariant* layout_node(int menu_id, int depth, const std::vector<std::string>& names) const;
    // False when there is no such menu id.
    bool handle_event(int menu_id, const char* event_id);
    void emit_toggle_state(std::size_t index, bool checked);

    GObjectPtr<GDBusConnection> bus_;
    std::string object_path_;
    std::vector<MenuEntry> entries_;
    ClickHandler on_click_;
    unsigned registration_ = 0;

    // Guards checked_; held while the change is announced, so announcements keep the
    // order of the changes.
    mutable std::mutex checks_lock_;
    std::vector<bool> checked_;
};

}  // namespace quom::linux_platform
