/*
 * Puts an icon and its menu on the session bus and keeps the item announced to whatever tray host
 * the desktop has. create() exports the menu and the item object first and only then claims a bus
 * name and watches for the watcher, so a host that learns of the item finds it ready to answer.
 * The name and watcher callbacks each set a flag and try to register; the request goes out once
 * both flags hold. Hosts' calls and property reads come back through kVTable, with the tray's raw
 * pointer as user data, until the destructor withdraws it from GLib.
 */
#include "status_notifier_tray.hpp"

#include "quom_logo.hpp"

#include <unistd.h>

#include <atomic>
#include <string_view>

namespace quom::linux_platform {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus dispatches by this description, so a method or property must be listed here to reach the
// tray. The types have to agree with what property() builds: its last line answers with a string,
// so a new property of another type needs a branch there.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>
)XML";

GDBusInterfaceInfo* interface_info() {
    // Parsed once, on the first call, and never freed, because the interface returned below points
    // into this node.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return g_dbus_node_info_lookup_interface(node, kItemInterface);
}

GVariant* render_icon_pixmaps() {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (int size : tray_icon_sizes()) {
        IconPixmap icon = render_quom_logo(size);
        // The array constructor copies the pixels, so icon may go at the end of each round; "@ay"
        // lets the builder take that array as it is.
        g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1));
    }
    // A finished builder yields a floating value; sinking it gives the tray a reference of its own
    // to keep across many property reads.
    return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer tray) {
    static_cast<StatusNotifierTray*>(tray)->handle_call(method, invocation);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer tray) {
    return static_cast<StatusNotifierTray*>(tray)->property(name);
}

// The setter stays null because the introspection lists every property as read-only.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

std::string next_bus_name() {
    // One process may show more than one item; each needs a name of its own.
    static std::atomic<int> items{0};
    // Counting starts at one: the first item of process 4321 ends in "-4321-1", the next in
    // "-4321-2".
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items);
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(GDBusConnection* bus, TrayCallbacks callbacks)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      callbacks_(std::move(callbacks)),
      bus_name_(next_bus_name()),
      icon_pixmaps_(render_icon_pixmaps()) {}

Result<std::unique_ptr<StatusNotifierTray>> StatusNotifierTray::create(GDBusConnection* bus,
                                                                       std::vector<MenuEntry> menu_entries,
                                                                       TrayCallbacks callbacks) {
    if (!bus) return Error{"no session bus"};
    // The constructor is private, which rules out make_unique. The object stays at one heap
    // address when the pointer is returned, so self remains valid in the callbacks.
    std::unique_ptr<StatusNotifierTray> tray(new StatusNotifierTray(bus, std::move(callbacks)));
    StatusNotifierTray* self = tray.get();

    auto menu = DBusMenu::export_menu(bus, kMenuPath, std::move(menu_entries), [self](const std::string& entry_id) {
        if (self->callbacks_.menu_item) self->callbacks_.menu_item(entry_id);
    });
    // Returning early destroys the tray; ids still at zero tell the destructor which steps were
    // never reached.
    if (!menu) return menu.pass_error();
    tray->menu_ = std::move(*menu);

    GError* raw_error = nullptr;
    tray->registration_ =
        g_dbus_connection_register_object(bus, kItemPath, interface_info(), &kVTable, self, nullptr, &raw_error);
    // GLib's ids start above zero, so zero means the export failed and raw_error has to be freed.
    if (tray->registration_ == 0) {
        GErrorPtr error(raw_error);
        return Error{error ? error->message : "the tray icon could not be exported"};
    }

    tray->name_owner_ = g_bus_own_name_on_connection(
        bus, tray->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<StatusNotifierTray*>(data)->on_name_acquired();
        },
        nullptr, self, nullptr);
    // GLib also reports a watcher that was already running, so the order in which desktop and
    // program start does not matter.
    tray->watcher_watch_ = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            static_cast<StatusNotifierTray*>(data)->on_watcher_appeared();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<StatusNotifierTray*>(data)->on_watcher_vanished();
        },
        self, nullptr);
    return tray;
}

// Each step takes the tray's pointer back from GLib before the members go. The body runs while
// menu_ and bus_ still exist, and bus_, declared first, is released last.
StatusNotifierTray::~StatusNotifierTray() {
    if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
    if (name_owner_) g_bus_unown_name(name_owner_);
    if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

bool StatusNotifierTray::checked(std::string_view item_id) const { return menu_->checked(item_id); }

void StatusNotifierTray::set_checked(std::string_view item_id, bool checked) { menu_->set_checked(item_id, checked); }

void StatusNotifierTray::on_name_acquired() {
    name_acquired_ = true;
    register_with_watcher();
}

void StatusNotifierTray::on_watcher_appeared() {
    watcher_present_ = true;
    register_with_watcher();
}

// name_acquired_ stays set, so the next watcher to appear is sent a registration at once.
void StatusNotifierTray::on_watcher_vanished() { watcher_present_ = false; }

// A watcher that restarts forgets its items, so this runs again whenever one appears.
void StatusNotifierTray::register_with_watcher() {
    if (!name_acquired_ || !watcher_present_) return;
    // No callback is passed, so the reply is ignored, and the flag keeps the call from launching a
    // watcher that has just left.
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
}

// Every listed method gets the same empty reply. Returning a value gives the invocation away, so
// it must happen once per call and the invocation must not be used afterwards.
void StatusNotifierTray::handle_call(const gchar* method, GDBusMethodInvocation* invocation) {
    // Answer first: the handlers may take a while.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The host shows the menu itself on a right click; other buttons and the wheel do nothing.
    if (std::string_view(method) == "Activate" && callbacks_.activate) callbacks_.activate();
}

// The caller takes over the returned reference: new values are floating, while a stored one needs
// an extra reference.
GVariant* StatusNotifierTray::property(const gchar* name) {
    const std::string_view property_name(name);
    if (property_name == "Category") return g_variant_new_string("ApplicationStatus");
    if (property_name == "Id") return g_variant_new_string("com.tarnbridge.quom");
    if (property_name == "Title") return g_variant_new_string("QUOM");
    if (property_name == "Status") return g_variant_new_string("Active");
    if (property_name == "WindowId") return g_variant_new_int32(0);
    if (property_name == "Menu") return g_variant_new_object_path(kMenuPath);
    // False asks hosts to send Activate on a left click instead of opening the menu.
    if (property_name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Without the added reference, the first read would use up the tray's own.
    if (property_name == "IconPixmap") return g_variant_ref(icon_pixmaps_.get());
    if (property_name == "OverlayIconPixmap" || property_name == "AttentionIconPixmap") return no_pixmaps();
    // The fields are icon name, icon pixmaps, title and text; only the title is filled.
    if (property_name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "QUOM", "");
    // IconName, IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName:
    // empty, so hosts draw the pixmaps.
    return g_variant_new_string("");
}

}  // namespace quom::linux_platform
