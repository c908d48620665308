/*
 * Serves a flat menu over D-Bus, through which a desktop panel can draw it and report clicks.
 * export_menu registers the object; from then on GDBus brings method calls to handle_call and
 * property reads to property. Menu id 0 is the root and the entry at index i has id i + 1. The
 * entries stay as given, while their check marks live in checked_, guarded by checks_lock_; a
 * click or set_checked changes a mark and signals it to the listeners.
 */
#include "dbus_menu.hpp"

#include <algorithm>

namespace quom::linux_platform {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before passing them on, so the format
// strings in handle_call rely on the argument types given here. A change to a signature has to be
// made in both places.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>
)XML";

// The layout never changes shape, so its revision stays the same.
constexpr guint32 kLayoutRevision = 1;

// Parsed once, on first use, and kept for the life of the process. The interface returned belongs
// to the node, so callers must not free it.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return g_dbus_node_info_lookup_interface(node, kInterface);
}

// "&s" lends a pointer into the variant; emplace_back copies the text, so the list may outlive the
// variant.
std::vector<std::string> string_list(GVariant* strings) {
    std::vector<std::string> list;
    GVariantIter iter;
    g_variant_iter_init(&iter, strings);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) list.emplace_back(text);
    return list;
}

std::vector<int> int_list(GVariant* ints) {
    std::vector<int> list;
    GVariantIter iter;
    g_variant_iter_init(&iter, ints);
    gint32 value = 0;
    while (g_variant_iter_next(&iter, "i", &value)) list.push_back(value);
    return list;
}

// An empty list of names asks for all properties.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// The last argument is the pointer given at registration, which is the DBusMenu itself.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer menu) {
    static_cast<DBusMenu*>(menu)->handle_call(method, parameters, invocation);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer menu) {
    return static_cast<DBusMenu*>(menu)->property(name);
}

// There is no setter, as every property is declared read-only.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

}  // namespace

// Takes its own reference to the bus. checked_ gets its size from entries_, and members are
// initialized in order of declaration, so entries_ has to be declared before checked_.
DBusMenu::DBusMenu(GDBusConnection* bus, std::string object_path, std::vector<MenuEntry> entries, ClickHandler on_click)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      object_path_(std::move(object_path)),
      entries_(std::move(entries)),
      on_click_(std::move(on_click)),
      checked_(entries_.size(), false) {
    for (std::size_t i = 0; i < entries_.size(); ++i) checked_[i] = entries_[i].checked;
}

// The menu's address is registered as the callbacks' user data, so the object lives on the heap
// and must stay at that address while it is exported. Ownership of it goes to the caller.
Result<std::unique_ptr<DBusMenu>> DBusMenu::export_menu(GDBusConnection* bus, std::string object_path,
                                                        std::vector<MenuEntry> entries, ClickHandler on_click) {
    if (!bus) return Error{"no session bus"};
    std::unique_ptr<DBusMenu> menu(new DBusMenu(bus, std::move(object_path), std::move(entries), std::move(on_click)));
    GError* raw_error = nullptr;
    menu->registration_ = g_dbus_connection_register_object(bus, menu->object_path_.c_str(), interface_info(), &kVTable,
                                                            menu.get(), nullptr, &raw_error);
    // Zero means the registration failed, for example because the path already has this interface.
    // The half-built menu is destroyed on return, and its destructor then has nothing to
    // unregister.
    if (menu->registration_ == 0) {
        GErrorPtr error(raw_error);
        return Error{error ? error->message : "the menu could not be exported"};
    }
    return menu;
}

DBusMenu::~DBusMenu() {
    if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

// Turns a menu id into an index, or -1 if no entry has it. With three entries, 1 gives 0 and 3
// gives 2, while 0 and 4 give -1. The root also gives -1, so callers that accept the root test for
// 0 themselves.
int DBusMenu::entry_index(int menu_id) const {
    if (menu_id < 1 || menu_id > static_cast<int>(entries_.size())) return -1;
    return menu_id - 1;
}

// An unknown id, or one of an entry that is not a check item, reads as unchecked.
bool DBusMenu::checked(std::string_view entry_id) const {
    std::lock_guard lock(checks_lock_);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id == entry_id && entries_[i].kind == MenuEntryKind::CheckItem) return checked_[i];
    return false;
}

// Changes the first check item with this id and does nothing if there is none. Setting the state
// it already has sends no signal.
void DBusMenu::set_checked(std::string_view entry_id, bool checked) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].id != entry_id || entries_[i].kind != MenuEntryKind::CheckItem) continue;
        // Held until the signal is queued, so that signals leave in the same order as the changes
        // they report.
        std::lock_guard lock(checks_lock_);
        if (checked_[i] == checked) return;
        checked_[i] = checked;
        emit_toggle_state(i, checked);
        return;
    }
}

// Call with checks_lock_ held. Emitting only queues the message; GDBus sends it from its
// own thread.
void DBusMenu::emit_toggle_state(std::size_t index, bool checked) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "toggle-state", g_variant_new_int32(checked ? 1 : 0));
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    // The index becomes a menu id again: index 0 is sent as id 1. Adding the builder also ends it,
    // so it needs no separate cleanup.
    g_variant_builder_add(&updated, "(ia{sv})", static_cast<gint32>(index + 1), &properties);
    // Nothing is ever removed, but the signal's signature requires this second list.
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    // A null destination sends the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, object_path_.c_str(), kInterface, "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, &removed), nullptr);
}

// The id must be 0 or belong to an entry, since it is used as an index without a further check;
// handle_call tests the ids that come from outside. The result is a floating variant, which the
// container it is put into takes over.
GVariant* DBusMenu::entry_properties(int menu_id, const std::vector<std::string>& names) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    // An unwanted value is still floating and owned by nobody, so it is sunk and released, or it
    // would leak.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name))
            g_variant_builder_add(&properties, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (menu_id == 0) {
        // Tells the panel that the root has children to show.
        add("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&properties);
    }
    const MenuEntry& entry = entries_[entry_index(menu_id)];
    if (entry.kind == MenuEntryKind::Separator) {
        add("type", g_variant_new_string("separator"));
        return g_variant_builder_end(&properties);
    }
    add("label", g_variant_new_string(entry.label.c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
    if (entry.kind == MenuEntryKind::CheckItem) {
        bool checked = false;
        {
            // Held only for the read; the variants are built after it is released.
            std::lock_guard lock(checks_lock_);
            checked = checked_[entry_index(menu_id)];
        }
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(checked ? 1 : 0));
    }
    return g_variant_builder_end(&properties);
}

// Builds one node with its properties and children. A depth of 0 gives the node alone and a
// negative depth sets no limit. Only the root has children, so the recursion ends after one level:
// a depth of -1 becomes -2 for the entries, which ignore it.
GVariant* DBusMenu::layout_node(int menu_id, int depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (menu_id == 0 && depth != 0) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            g_variant_builder_add(&children, "v", layout_node(static_cast<int>(i + 1), depth - 1, names));
    }
    // "@a{sv}" takes over the finished properties, while "av" takes the builder and ends it.
    return g_variant_new("(i@a{sv}av)", menu_id, entry_properties(menu_id, names), &children);
}

// Applies an event to the menu's own state and returns false only for an unknown id. It does not
// call the click handler; handle_call does that after it has answered.
bool DBusMenu::handle_event(int menu_id, const char* event_id) {
    if (menu_id == 0) return true;
    int index = entry_index(menu_id);
    if (index < 0) return false;
    // Other events, such as hovering, are accepted and have no effect.
    if (std::string_view(event_id) != "clicked") return true;
    const MenuEntry& entry = entries_[index];
    if (entry.kind == MenuEntryKind::Separator) return true;
    if (entry.kind == MenuEntryKind::CheckItem) {
        // The mark flips before the click handler runs, so a handler that asks for the state sees
        // the new one. The lock is released by then, which lets the handler call checked.
        std::lock_guard lock(checks_lock_);
        checked_[index] = !checked_[index];
        emit_toggle_state(static_cast<std::size_t>(index), checked_[index]);
    }
    return true;
}

// Each branch answers the invocation exactly once and returns, because answering also gives up the
// invocation. The menu's ids come from the caller, so they are tested before they are used as an
// index.
void DBusMenu::handle_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string_view name(method);
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* property_names = nullptr;
        // "@as" hands out a new reference, which owned_names releases on every way out.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &property_names);
        GVariantPtr owned_names(property_names);
        if (parent != 0 && entry_index(parent) < 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item %d", parent);
            return;
        }
        GVariant* node = layout_node(parent, depth, string_list(property_names));
        // The "@" takes over the floating node, so it is not released here.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, node));
        return;
    }
    if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* property_names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &property_names);
        GVariantPtr owned_ids(ids), owned_names(property_names);
        std::vector<int> wanted_ids = int_list(ids);
        // An empty list asks for everything: with three entries that is 0, 1, 2 and 3, the root
        // included.
        if (wanted_ids.empty())
            for (std::size_t i = 0; i <= entries_.size(); ++i) wanted_ids.push_back(static_cast<int>(i));
        const auto names = string_list(property_names);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        for (int id : wanted_ids) {
            // Unknown ids are left out of the answer, and the others are still served.
            if (id != 0 && entry_index(id) < 0) continue;
            g_variant_builder_add(&result, "(i@a{sv})", id, entry_properties(id, names));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
        return;
    }
    if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property_name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property_name);
        if (id != 0 && entry_index(id) < 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item %d", id);
            return;
        }
        // Filtering by the one name asked for leaves a dictionary of at most one property. Nothing
        // else takes the floating result, so it is sunk and owned here.
        GVariantPtr properties(g_variant_ref_sink(entry_properties(id, {property_name})));
        GVariant* value = g_variant_lookup_value(properties.get(), property_name, nullptr);
        // The item exists but has no such property, as when the label of a separator is asked for.
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                                  property_name);
            return;
        }
        // The looked-up value is not floating, so the reply takes a reference of its own and ours
        // is released afterwards.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
        return;
    }
    if (name == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        // The two null pointers skip the event's data and timestamp.
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        if (!handle_event(id, event_id)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item %d", id);
            return;
        }
        // The root and separators accept a click, but it does not reach the handler.
        const bool clicked = std::string_view(event_id) == "clicked" && entry_index(id) >= 0 &&
                             entries_[entry_index(id)].kind != MenuEntryKind::Separator;
        const std::string entry_id = entry_index(id) >= 0 ? entries_[entry_index(id)].id : "";
        // Answer first: the handler may take a while or end the program.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (clicked && on_click_) on_click_(entry_id);
        return;
    }
    // Handles several events in one call: the states change first, then the answer goes out, then
    // the handlers run in the order of the events. With three entries, clicks on 1, 9 and 2 report
    // 9 as an error and still run the handler for entries 1 and 2.
    if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::string> clicked;
        gint32 id = 0;
        const gchar* event_id = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
            if (!handle_event(id, event_id)) {
                g_variant_builder_add(&errors, "i", id);
                continue;
            }
            int index = entry_index(id);
            if (std::string_view(event_id) == "clicked" && index >= 0 &&
                entries_[index].kind != MenuEntryKind::Separator)
                clicked.push_back(entries_[index].id);
        }
        // The "a(isvu)" format allocated this iterator, so it has to be freed here.
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        if (on_click_)
            for (const auto& entry_id : clicked) on_click_(entry_id);
        return;
    }
    if (name == "AboutToShow") {
        // Changes are announced by signal as they happen, so the panel need not fetch the menu
        // again before showing it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
    }
    if (name == "AboutToShowGroup") {
        GVariant* ids = nullptr;
        g_variant_get(parameters, "(@ai)", &ids);
        GVariantPtr owned_ids(ids);
        // updates stays empty, as no item needs a refresh; errors collects the unknown ids.
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (int id : int_list(ids))
            if (id != 0 && entry_index(id) < 0) g_variant_builder_add(&errors, "i", id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
        return;
    }
    // GDBus turns away methods the interface does not declare, so this answers for one that is
    // declared but has no branch above.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s",
                                          method);
}

// GDBus takes over the floating value returned. All four declared properties have a line here, and
// one added to the interface description needs its own.
GVariant* DBusMenu::property(const gchar* name) {
    const std::string_view property_name(name);
    if (property_name == "Version") return g_variant_new_uint32(3);
    if (property_name == "TextDirection") return g_variant_new_string("ltr");
    if (property_name == "Status") return g_variant_new_string("normal");
    if (property_name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

}  // namespace quom::linux_platform
