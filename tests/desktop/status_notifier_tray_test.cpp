/*
 * Exercises StatusNotifierTray over a real session bus, with the tests playing the desktop's side.
 * The fixture opens two connections: the tray lives on one, and the other sends it D-Bus calls as
 * a host would. Tray and tests share one thread, so calls are asynchronous and turn the main loop
 * until a reply or an error arrives. A test has to run create_tray() before it uses a helper that
 * reads tray_. Callbacks leave their traces in the fixture's counters and vectors, which the tests
 * compare afterwards. Watcher tests add a third connection, whose closing stands for the watcher
 * going away.
 */
#include "status_notifier_tray.hpp"

#include "desktop_test_support.hpp"
#include "glib_handles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace quom::linux_platform {
namespace {

using desktop_test::run_main_loop_until;

// The shape of QUOM's own tray menu: plain items, a check item, a separator.
const std::vector<MenuEntry> kMenu = {
    {"open", MenuEntryKind::Item, "Open QUOM"},           {"clip", MenuEntryKind::Item, "Clip now"},
    {"pause", MenuEntryKind::CheckItem, "Pause capture"}, {"", MenuEntryKind::Separator, ""},
    {"quit", MenuEntryKind::Item, "Quit QUOM"},
};

// A second connection to the session bus, as a tray host would have.
GObjectPtr<GDBusConnection> connect_to_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return nullptr;
    // A connection made from the address is private, with its own unique name on the bus, so two
    // calls give two separate peers. Errors are not collected; a failure shows up as a null
    // pointer, which SetUp() asserts on.
    return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

// The outcome of one D-Bus call. After a failure reply is null and error holds the message; done
// is set in both cases.
struct CallResult {
    bool done = false;
    GVariantPtr reply;
    std::string error;
};

// Calls a method and turns the main loop until the answer is in, so the tray, which
// answers on this thread, gets to run.
CallResult call(GDBusConnection* bus, const std::string& name, const char* path, const char* interface,
                const char* method, GVariant* parameters) {
    CallResult result;
    // A synchronous call would block the thread that has to answer it. A floating parameters
    // variant is consumed here, so callers pass g_variant_new() results directly. The timeout is
    // 10000 ms.
    g_dbus_connection_call(
        bus, name.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* async_result, gpointer data) {
            auto* out = static_cast<CallResult*>(data);
            GError* error = nullptr;
            out->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async_result, &error));
            if (error) {
                // The message is copied before the GError that owns it is freed.
                out->error = error->message;
                g_error_free(error);
            }
            // Set after failures too, so a refused call ends the wait at once instead of running
            // into a timeout.
            out->done = true;
        },
        &result);
    EXPECT_TRUE(run_main_loop_until([&] { return result.done; }));
    return result;
}

// One menu entry as the host sees it. A toggle_state of -1 means the tray sent no such property,
// which keeps it apart from 0 (unchecked) and 1 (checked).
struct MenuNode {
    int id = 0;
    std::string type;
    std::string label;
    std::string toggle_type;
    int toggle_state = -1;
};

// A missing property and one that is not a string both give an empty string. The "&s" format only
// borrows the text, so it is copied into the returned std::string while the dictionary is still
// alive.
std::string string_property(GVariant* properties, const char* name) {
    const gchar* text = nullptr;
    return g_variant_lookup(properties, name, "&s", &text) ? text : "";
}

// Unpacks a GetLayout reply: a revision, then the root node as (id, properties, children). Only
// the root's direct children are returned, in the order they were sent; anything nested deeper is
// ignored.
std::vector<MenuNode> children_of(GVariant* layout_reply) {
    GVariant* layout = nullptr;
    guint32 revision = 0;
    g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &layout);
    // The "@" format hands out a new reference, which has to be released.
    GVariantPtr owned_layout(layout);
    GVariantPtr children(g_variant_get_child_value(layout, 2));
    std::vector<MenuNode> nodes;
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
        GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
        // The children array has type "av", so each element is a variant wrapped around the node
        // and must be unwrapped before its fields can be read.
        GVariantPtr child(g_variant_get_variant(boxed.get()));
        MenuNode node;
        GVariantPtr properties(g_variant_get_child_value(child.get(), 1));
        g_variant_get_child(child.get(), 0, "i", &node.id);
        node.type = string_property(properties.get(), "type");
        node.label = string_property(properties.get(), "label");
        node.toggle_type = string_property(properties.get(), "toggle-type");
        // The lookup leaves the field at -1 when the property is absent, as for a plain item.
        g_variant_lookup(properties.get(), "toggle-state", "i", &node.toggle_state);
        nodes.push_back(node);
    }
    return nodes;
}

class StatusNotifierTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // a bus.
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run these tests with tests/desktop/run.sh";
        app_bus_ = connect_to_session_bus();
        host_bus_ = connect_to_session_bus();
        ASSERT_TRUE(app_bus_ && host_bus_);
    }

    // Called by each test instead of SetUp(), so that a test can put a watcher on the bus before
    // the tray exists.
    void create_tray() {
        TrayCallbacks callbacks;
        callbacks.activate = [this] { ++activations_; };
        callbacks.menu_item = [this](const std::string& id) {
            clicked_.push_back(id);
            // Reads the mark from inside the handler, to record which state the application would
            // see at that moment.
            if (id == "pause") pause_seen_by_handler_.push_back(tray_->checked("pause"));
        };
        auto tray = StatusNotifierTray::create(app_bus_.get(), kMenu, callbacks);
        ASSERT_TRUE(tray.ok()) << tray.error();
        tray_ = std::move(*tray);
        // The item's name is taken once the bus has answered.
        ASSERT_TRUE(run_main_loop_until([&] { return name_has_owner(tray_->bus_name()); }));
    }

    // Asks the bus itself, so it also works for names other than the tray's. Used as a wait
    // condition, it runs a main loop wait of its own inside the outer one. A failed call counts as
    // "no owner".
    bool name_has_owner(const std::string& name) {
        auto result = call(host_bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean owned = FALSE;
        if (result.reply) g_variant_get(result.reply.get(), "(b)", &owned);
        return owned;
    }

    // Sends from the host's connection to the tray's bus name, so the call crosses the bus instead
    // of being a local shortcut.
    CallResult item_call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        return call(host_bus_.get(), tray_->bus_name(), path, interface, method, parameters);
    }

    // Get wraps the value in a variant; "(v)" unwraps it and gives a new reference, which the
    // returned pointer owns. Null is returned after a failed call, so callers check before they
    // read.
    GVariantPtr item_property(const char* name) {
        auto result = item_call(StatusNotifierTray::kItemPath, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        EXPECT_TRUE(result.reply) << name << ": " << result.error;
        if (!result.reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(result.reply.get(), "(v)", &value);
        return GVariantPtr(value);
    }

    std::vector<MenuNode> menu_layout() {
        const gchar* no_names[] = {nullptr};
        // Parent 0 is the root, depth -1 means the whole tree, and an empty name list asks for all
        // properties.
        auto result = item_call(StatusNotifierTray::kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, -1, no_names));
        EXPECT_TRUE(result.reply) << result.error;
        return result.reply ? children_of(result.reply.get()) : std::vector<MenuNode>{};
    }

    // Sends what a host sends for a click: the entry's id, the event name, unused data and a zero
    // timestamp. Tests look at clicked_ as soon as this returns, so they depend on the handler
    // having run before the reply came in.
    CallResult click(int menu_id) {
        return item_call(StatusNotifierTray::kMenuPath, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", menu_id, "clicked", g_variant_new_int32(0), 0u));
    }

    // Members are destroyed in reverse order, so tray_ goes before the connection it was created
    // on.
    GObjectPtr<GDBusConnection> app_bus_;
    GObjectPtr<GDBusConnection> host_bus_;
    std::unique_ptr<StatusNotifierTray> tray_;
    int activations_ = 0;
    std::vector<std::string> clicked_;
    // One value for each "pause" callback: the mark as the handler saw it.
    std::vector<bool> pause_seen_by_handler_;
};

TEST_F(StatusNotifierTrayTest, TheItemShowsQuom) {
    create_tray();
    struct Expected {
        const char* property;
        const char* value;
    };
    const Expected texts[] = {
        {"Id", "com.tarnbridge.quom"},           {"Title", "QUOM"},
        {"Category", "ApplicationStatus"},       {"Status", "Active"},
        {"Menu", StatusNotifierTray::kMenuPath},
    };
    for (const Expected& expected : texts) {
        GVariantPtr value = item_property(expected.property);
        ASSERT_TRUE(value) << expected.property;
        EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), expected.value) << expected.property;
    }
    // False tells the host that a left click should activate the item rather than open its menu.
    GVariantPtr item_is_menu = item_property("ItemIsMenu");
    ASSERT_TRUE(item_is_menu);
    EXPECT_FALSE(g_variant_get_boolean(item_is_menu.get()));

    GVariantPtr tooltip = item_property("ToolTip");
    ASSERT_TRUE(tooltip);
    const gchar* title = nullptr;
    // The tooltip holds an icon name, icon pixmaps, a title and a text. Null arguments skip the
    // parts not needed, and title points into tooltip, which must outlive it.
    g_variant_get(tooltip.get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "QUOM");

    GVariantPtr pixmaps = item_property("IconPixmap");
    ASSERT_TRUE(pixmaps);
    std::vector<int> sizes;
    for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
        gint32 width = 0, height = 0;
        GVariant* data = nullptr;
        g_variant_get_child(pixmaps.get(), i, "(ii@ay)", &width, &height, &data);
        GVariantPtr owned(data);
        EXPECT_EQ(width, height);
        // Four bytes per pixel without padding: the 16 pixel icon must be 16 * 16 * 4 = 1024
        // bytes. The cast makes the multiplication run in gsize.
        EXPECT_EQ(g_variant_get_size(data), static_cast<gsize>(width) * height * 4);
        sizes.push_back(width);
    }
    // Comparing whole vectors also fixes the order, smallest first.
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
}

TEST_F(StatusNotifierTrayTest, ALeftClickActivates) {
    create_tray();
    auto result = item_call(StatusNotifierTray::kItemPath, "org.kde.StatusNotifierItem", "Activate",
                            g_variant_new("(ii)", 10, 10));
    EXPECT_TRUE(result.reply) << result.error;
    EXPECT_EQ(activations_, 1);
    // A middle click and the wheel do nothing.
    item_call(StatusNotifierTray::kItemPath, "org.kde.StatusNotifierItem", "SecondaryActivate",
              g_variant_new("(ii)", 10, 10));
    // These replies are not examined. The call still waits for its answer, so an activation caused
    // by it before the reply would show in the counter below.
    item_call(StatusNotifierTray::kItemPath, "org.kde.StatusNotifierItem", "Scroll",
              g_variant_new("(is)", 1, "vertical"));
    EXPECT_EQ(activations_, 1);
    EXPECT_TRUE(clicked_.empty());
}

TEST_F(StatusNotifierTrayTest, TheMenuListsFiveEntriesInOrder) {
    create_tray();
    auto nodes = menu_layout();
    // Must be fatal: the loop below indexes the five expected rows by the number of nodes
    // received.
    ASSERT_EQ(nodes.size(), 5u);
    struct Expected {
        const char* type;
        const char* label;
        const char* toggle_type;
    };
    const Expected expected[] = {
        {"", "Open QUOM", ""}, {"", "Clip now", ""},  {"", "Pause capture", "checkmark"},
        {"separator", "", ""}, {"", "Quit QUOM", ""},
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].type, expected[i].type);
        EXPECT_EQ(nodes[i].label, expected[i].label);
        EXPECT_EQ(nodes[i].toggle_type, expected[i].toggle_type);
    }
    // The pause entry, at index 2, starts unchecked.
    EXPECT_EQ(nodes[2].toggle_state, 0);
}

TEST_F(StatusNotifierTrayTest, ClickingAnEntryCallsBackWithItsId) {
    create_tray();
    auto nodes = menu_layout();
    ASSERT_EQ(nodes.size(), 5u);
    // The numbers are positions in the layout, not menu ids; the tray picks the ids, so they are
    // looked up in nodes. Index 2, the check item, has its own test and index 3 is the separator.
    const std::pair<int, const char*> entries[] = {{0, "open"}, {1, "clip"}, {4, "quit"}};
    for (auto [index, id] : entries) {
        auto result = click(nodes[index].id);
        EXPECT_TRUE(result.reply) << result.error;
        ASSERT_FALSE(clicked_.empty());
        EXPECT_EQ(clicked_.back(), id);
    }
    // The separator and unknown ids call nothing back.
    click(nodes[3].id);
    // An unknown id has to be answered with a D-Bus error, which leaves reply null.
    EXPECT_FALSE(click(999).reply);
    // Still the three clicks of the loop.
    EXPECT_EQ(clicked_.size(), 3u);
}

TEST_F(StatusNotifierTrayTest, ClickingPauseFlipsTheCheckMarkBeforeTheHandlerReadsIt) {
    create_tray();
    // at() throws if the layout is shorter than expected, instead of reading past its end.
    const int pause = menu_layout().at(2).id;
    click(pause);
    click(pause);
    EXPECT_EQ(clicked_, (std::vector<std::string>{"pause", "pause"}));
    // From unchecked, the first click makes the mark true and the second false. A handler called
    // before the flip would have recorded false, then true.
    EXPECT_EQ(pause_seen_by_handler_, (std::vector<bool>{true, false}));
    click(pause);
    EXPECT_TRUE(tray_->checked("pause"));
    // The third click sets the mark again, and the layout sent to the host has to agree with
    // checked().
    EXPECT_EQ(menu_layout().at(2).toggle_state, 1);
}

TEST_F(StatusNotifierTrayTest, SettingTheCheckMarkFromAnyThreadTellsTheHost) {
    create_tray();
    std::vector<int> announced;
    guint subscription = g_dbus_connection_signal_subscribe(
        host_bus_.get(), nullptr, "com.canonical.dbusmenu", "ItemsPropertiesUpdated", StatusNotifierTray::kMenuPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            // The signal's first argument lists changed items as (id, properties). Only
            // toggle-state values are collected, so changes to other properties do not disturb the
            // comparison.
            GVariantPtr updated(g_variant_get_child_value(parameters, 0));
            for (gsize i = 0; i < g_variant_n_children(updated.get()); ++i) {
                GVariantPtr item(g_variant_get_child_value(updated.get(), i));
                GVariantPtr properties(g_variant_get_child_value(item.get(), 1));
                gint32 state = -1;
                if (g_variant_lookup(properties.get(), "toggle-state", "i", &state))
                    static_cast<std::vector<int>*>(data)->push_back(state);
            }
        },
        &announced, nullptr);

    // The mark starts unchecked and each value differs from the one before, so three calls make
    // three announcements: 1, 0, 1.
    for (bool checked : {true, false, true}) {
        std::thread setter([&] { tray_->set_checked("pause", checked); });
        // While this thread waits here the main loop stands still, so set_checked() must be able
        // to return without it.
        setter.join();
        EXPECT_EQ(tray_->checked("pause"), checked);
        EXPECT_EQ(menu_layout().at(2).toggle_state, checked ? 1 : 0);
    }
    // Setting the mark it already has announces nothing.
    tray_->set_checked("pause", true);
    EXPECT_TRUE(run_main_loop_until([&] { return announced.size() >= 3; }));
    EXPECT_EQ(announced, (std::vector<int>{1, 0, 1}));
    g_dbus_connection_signal_unsubscribe(host_bus_.get(), subscription);
}

// A StatusNotifierWatcher played by the test: it records every item that registers.
class FakeWatcher {
public:
    // The object is exported before the name is requested. A tray may call as soon as the name
    // appears, and has to find the method in place by then.
    explicit FakeWatcher(GDBusConnection* bus) : bus_(bus) {
        static const char* kXml = R"XML(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)XML";
        info_.reset(g_dbus_node_info_new_for_xml(kXml, nullptr));
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                const gchar* service = nullptr;
                g_variant_get(parameters, "(&s)", &service);
                // The text is borrowed from parameters, so the vector takes a copy.
                static_cast<FakeWatcher*>(data)->registered.emplace_back(service);
                // A null value sends an empty reply; without one the tray's call would stay
                // unanswered.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        registration_ = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info_->interfaces[0], &vtable,
                                                          this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
    }
    // The method handler holds a pointer to this object, so the registration must end before the
    // object does.
    ~FakeWatcher() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_, registration_);
    }
    // Kept in order of arrival with repeats, so comparing it with a single name also shows that
    // the tray registered only once.
    std::vector<std::string> registered;

private:
    // Not owned: tests declare the connection before the watcher, so it outlives the watcher.
    GDBusConnection* bus_;
    GDBusNodeInfoPtr info_;
    guint registration_ = 0;
    guint owner_ = 0;
};

TEST_F(StatusNotifierTrayTest, RegistersWithAWatcherWhenItAppearsAndAgainWhenItReturns) {
    create_tray();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto watcher_bus = connect_to_session_bus();
        // A new watcher starts with an empty list, so an entry in round 2 can only come from a new
        // registration.
        FakeWatcher watcher(watcher_bus.get());
        ASSERT_TRUE(run_main_loop_until([&] { return !watcher.registered.empty(); }));
        EXPECT_EQ(watcher.registered, (std::vector<std::string>{tray_->bus_name()}));
        // The watcher goes away with its connection; the next round starts a new one.
        g_dbus_connection_close_sync(watcher_bus.get(), nullptr, nullptr);
        // Waits until the bus has dropped the name, so the next round's watcher appears as a new
        // owner.
        ASSERT_TRUE(run_main_loop_until([&] { return !name_has_owner("org.kde.StatusNotifierWatcher"); }));
    }
}

// Without a watcher the desktop has no tray to show the item in: "Close to tray" then
// minimises instead of hiding.
TEST_F(StatusNotifierTrayTest, KnowsWhetherATrayIsThere) {
    create_tray();
    // That no watcher exists brings no event to wait for, so the loop simply turns for 200 ms to
    // let the tray process whatever the bus tells it.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    run_main_loop_until([&] { return std::chrono::steady_clock::now() > settled; });
    EXPECT_FALSE(tray_->watcher_present());
    auto watcher_bus = connect_to_session_bus();
    {
        FakeWatcher watcher(watcher_bus.get());
        ASSERT_TRUE(run_main_loop_until([&] { return tray_->watcher_present(); }));
        g_dbus_connection_close_sync(watcher_bus.get(), nullptr, nullptr);
    }
    // Nobody tells the tray directly; it has to notice that the name lost its owner.
    ASSERT_TRUE(run_main_loop_until([&] { return !tray_->watcher_present(); }));
}

TEST_F(StatusNotifierTrayTest, RegistersWithAWatcherThatIsAlreadyThere) {
    auto watcher_bus = connect_to_session_bus();
    FakeWatcher watcher(watcher_bus.get());
    // The name must be owned before the tray is created. The tray then cannot count on seeing it
    // appear later and has to find the existing owner.
    ASSERT_TRUE(run_main_loop_until([&] { return name_has_owner("org.kde.StatusNotifierWatcher"); }));
    create_tray();
    ASSERT_TRUE(run_main_loop_until([&] { return !watcher.registered.empty(); }));
    EXPECT_EQ(watcher.registered, (std::vector<std::string>{tray_->bus_name()}));
}

}  // namespace
}  // namespace quom::linux_platform
