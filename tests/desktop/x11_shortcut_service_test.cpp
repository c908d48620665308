/*
 * Runs X11ShortcutService against a real X server. The xdotool program produces key presses, the
 * service's callback appends to events_, and the tests turn the main loop until the expected
 * events have been counted. A second X client competes for grabs and reads the keyboard state. To
 * show that something did not happen, a test taps a sentinel key and waits for it, since earlier
 * events must arrive first. Keyboard state belongs to the server and outlives a test, so
 * TearDown() puts it back. The last test covers the service when no server can be reached.
 */
#include "x11_shortcut_service.hpp"

#include "desktop_test_support.hpp"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: GoogleTest comes first.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <set>
#include <thread>

namespace quom::linux_platform {
namespace {

using desktop_test::run_main_loop_until;
using desktop_test::run_x_command;

// One callback from the service; events_ keeps them in the order they arrived.
struct KeyEvent {
    uint32_t id = 0;
    KeyState state = KeyState::Pressed;
};

// Another program on the same X server, for grabbing keys before QUOM does.
class OtherClient {
public:
    OtherClient() {
        // The server turns clients away for a moment when many connect at once.
        for (int attempt = 0; attempt < 50 && !display_; ++attempt) {
            display_ = XOpenDisplay(nullptr);
            if (!display_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Up to 50 tries, 20 ms apart, give the server about a second. GoogleTest's ASSERT macros
        // cannot be used in a constructor, hence EXPECT.
        EXPECT_NE(display_, nullptr);
    }
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    // A copy would close the same display a second time.
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    Display* display() const { return display_; }
    // Uses the layout this client knows, so a test that changes the layout opens its client
    // afterwards.
    unsigned keycode(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }
    // Num Lock has no fixed modifier bit, so the mask is looked up in the server's keyboard map; 0
    // means no modifier carries it.
    unsigned num_lock_mask() const { return XkbKeysymToModifiers(display_, XK_Num_Lock); }

    // False when the server refuses the grab because another client holds it.
    bool grab(unsigned keycode, unsigned mask) {
        // The request goes through XCB on the same connection because a checked request returns
        // its error to the caller. Xlib would pass it to the process-wide error handler, which by
        // default ends the program.
        xcb_connection_t* connection = XGetXCBConnection(display_);
        auto cookie =
            xcb_grab_key_checked(connection, 0, DefaultRootWindow(display_), static_cast<uint16_t>(mask),
                                 static_cast<xcb_keycode_t>(keycode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Blocks until the server has answered, so a successful grab is in force when the function
        // returns.
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        std::free(error);
        return error == nullptr;
    }
    void ungrab_all() {
        XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
        // Xlib buffers requests; without the sync another client could try its grab before the
        // server has seen the release.
        XSync(display_, False);
    }
    unsigned locked_modifiers() {
        XkbStateRec state;
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

private:
    Display* display_ = nullptr;
};

class X11ShortcutServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run these tests with tests/desktop/run.sh";
        // The callback writes into events_, so the service must be gone before that vector is.
        service_ = std::make_unique<X11ShortcutService>([this](uint32_t id, KeyState state) {
            events_.push_back({id, state});
        });
        // No reason given means the service reached the server.
        ASSERT_FALSE(service_->unavailable_reason().has_value());
    }
    void TearDown() override {
        // Done first and by hand: events_ is declared after service_ and would be destroyed before
        // it, while the callback still refers to it. The key releases sent below then no longer
        // reach the service either.
        service_.reset();
        // Leave no key down, no lock on and the US layout for the next test.
        run_x_command("xdotool keyup ctrl shift alt F8 F12");
        OtherClient other;
        // Pressing a lock key toggles it, so the state is read first and only locks that are on
        // get a press. With just Caps Lock on, the Num Lock press is skipped.
        const unsigned locked = other.locked_modifiers();
        if (locked & other.num_lock_mask()) run_x_command("xdotool key Num_Lock");
        if (locked & LockMask) run_x_command("xdotool key Caps_Lock");
        run_x_command("setxkbmap us");
    }

    // A failed parse is reported and gives 0, so the calling test carries on.
    uint32_t id_of(const char* keys) {
        auto id = service_->parse(keys);
        EXPECT_TRUE(id.has_value()) << keys;
        return id.value_or(0);
    }
    uint32_t registered(const char* keys) {
        uint32_t id = id_of(keys);
        EXPECT_TRUE(service_->register_shortcut(id)) << keys;
        return id;
    }
    // ASSERT needs a function that returns void. A command that fails stops here with its
    // arguments in the message.
    static void xdotool(const std::string& arguments) {
        ASSERT_EQ(run_x_command("xdotool " + arguments).status, 0) << arguments;
    }
    int count(uint32_t id, KeyState state) const {
        int n = 0;
        // The comparison is 0 or 1, so adding it counts the matches.
        for (const KeyEvent& event : events_) n += event.id == id && event.state == state;
        return n;
    }
    // Presses the sentinel key and waits for it. The X server delivers events in order, so
    // every event of an earlier press has arrived by then.
    void settle() {
        // Registered on first use rather than in SetUp(), so a test can call unregister_all() and
        // settle afterwards with the sentinel's grab still in place.
        if (!sentinel_) sentinel_ = registered("F12");
        // The release is the last event of a tap. Counting from the current number lets a test
        // settle more than once.
        const int before = count(*sentinel_, KeyState::Released);
        xdotool("key F12");
        ASSERT_TRUE(run_main_loop_until([&] { return count(*sentinel_, KeyState::Released) > before; }));
    }
    std::vector<KeyEvent> events_without_sentinel() const {
        std::vector<KeyEvent> events;
        for (const KeyEvent& event : events_)
            if (!sentinel_ || event.id != *sentinel_) events.push_back(event);
        return events;
    }

    std::unique_ptr<X11ShortcutService> service_;
    std::vector<KeyEvent> events_;
    // Empty until the first settle(); until then no event is filtered out.
    std::optional<uint32_t> sentinel_;
};

TEST_F(X11ShortcutServiceTest, EveryKnownKeyHasItsOwnId) {
    std::set<uint32_t> ids;
    for (const KeyName& key : known_keys()) {
        SCOPED_TRACE(key.code);
        auto plain = service_->parse(key.code);
        auto with_control = service_->parse("Control+" + key.code);
        ASSERT_TRUE(plain.has_value());
        ASSERT_TRUE(with_control.has_value());
        EXPECT_NE(*plain, *with_control);
        // insert() reports false for a value already in the set, so two keys sharing an id are
        // caught at the second one.
        EXPECT_TRUE(ids.insert(*plain).second) << "another key has the same id";
    }
}

TEST_F(X11ShortcutServiceTest, EqualCombinationsHaveEqualIds) {
    // The order in which modifiers are written must not change the id.
    const std::pair<const char*, const char*> same[] = {
        {"Control+Shift+F8", "Shift+Control+F8"},
        {"Control+Alt+KeyA", "Alt+Control+KeyA"},
        {"Control+Alt+Shift+Super+Digit1", "Super+Shift+Alt+Control+Digit1"},
        {"F8", "F8"},
    };
    for (auto [left, right] : same) EXPECT_EQ(id_of(left), id_of(right)) << left << " / " << right;

    // Digit1 and Numpad1, or the two Enter keys, mean much the same to a user but are separate
    // keys and need separate ids.
    const std::pair<const char*, const char*> different[] = {
        {"F8", "Control+F8"},  {"Control+F8", "Control+Shift+F8"}, {"Alt+F8", "Super+F8"},
        {"Digit1", "Numpad1"}, {"Enter", "NumpadEnter"},
    };
    for (auto [left, right] : different) EXPECT_NE(id_of(left), id_of(right)) << left << " / " << right;
}

TEST_F(X11ShortcutServiceTest, UnknownKeysCannotBeParsed) {
    // Besides unknown names this covers the empty string, modifiers without a key, and a key that
    // does not come last.
    for (const char* keys : {"", "Control+Foo", "Control+Shift+Nothing", "Control", "Shift+Alt", "F8+Control"})
        EXPECT_FALSE(service_->parse(keys).has_value()) << keys;
}

// Web pages name keys by where they sit: on a German keyboard the key the page calls KeyZ
// is labelled Y. The grab must take the key that was pressed while recording.
TEST_F(X11ShortcutServiceTest, KeysAreFoundByPlaceWhateverTheLayout) {
    // Taken under the US layout, to be compared after the switch.
    const uint32_t z_on_us = id_of("KeyZ");
    const uint32_t y_on_us = id_of("KeyY");
    ASSERT_EQ(run_x_command("setxkbmap de").status, 0);
    OtherClient other;
    // The low byte of an id is compared with an X keycode, which is at most 255 and so fits. The
    // client was opened after the switch, so it looks up Z on the German layout.
    EXPECT_NE(id_of("KeyZ") & 0xFF, other.keycode(XK_z)) << "the German Z is elsewhere";
    EXPECT_EQ(id_of("KeyZ"), z_on_us);
    EXPECT_EQ(id_of("KeyY"), y_on_us);
}

TEST_F(X11ShortcutServiceTest, PressingAShortcutGivesOnePressAndOneRelease) {
    const uint32_t f8 = registered("F8");
    xdotool("key F8");
    ASSERT_TRUE(run_main_loop_until([&] { return count(f8, KeyState::Released) == 1; }));
    // The release has arrived already; settling makes sure that nothing else follows it.
    settle();
    auto events = events_without_sentinel();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, f8);
    EXPECT_EQ(events[0].state, KeyState::Pressed);
    EXPECT_EQ(events[1].id, f8);
    EXPECT_EQ(events[1].state, KeyState::Released);
}

TEST_F(X11ShortcutServiceTest, LockKeysDoNotMatter) {
    const uint32_t f8 = registered("Control+F8");
    OtherClient other;
    const unsigned num_lock = other.num_lock_mask();
    // With a mask of 0 the Num Lock case would only repeat the plain combination.
    ASSERT_NE(num_lock, 0u);
    struct Case {
        const char* locks;
        unsigned mask;
    };
    // The masks are the lock bits the server should report. With Num Lock on bit 16, and LockMask
    // being 2, the last case expects 18.
    const Case cases[] = {{"Num_Lock", num_lock}, {"Caps_Lock", LockMask}, {"Num_Lock Caps_Lock", num_lock | LockMask}};
    int presses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locks);
        xdotool(std::string("key ") + c.locks);
        // Proves that the locks are really on; otherwise the test could pass without having tried
        // them.
        ASSERT_EQ(other.locked_modifiers() & (num_lock | LockMask), c.mask);
        xdotool("key ctrl+F8");
        ++presses;
        // events_ is not cleared between cases, so the expected totals grow: 1, 2, 3.
        EXPECT_TRUE(run_main_loop_until([&] { return count(f8, KeyState::Released) == presses; }));
        EXPECT_EQ(count(f8, KeyState::Pressed), presses);
        // A second tap turns the same locks off, so the next case starts with none.
        xdotool(std::string("key ") + c.locks);
        ASSERT_EQ(other.locked_modifiers() & (num_lock | LockMask), 0u);
    }
}

TEST_F(X11ShortcutServiceTest, CombinationsOfOneKeyAreTold) {
    const uint32_t plain = registered("F8");
    const uint32_t with_modifiers = registered("Control+Shift+F8");
    ASSERT_NE(plain, with_modifiers);
    xdotool("key ctrl+shift+F8");
    xdotool("key F8");
    settle();
    auto events = events_without_sentinel();
    // Two events for each combination. More would mean that the plain F8 grab also answered to the
    // press with modifiers.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].id, with_modifiers);
    EXPECT_EQ(events[1].id, with_modifiers);
    EXPECT_EQ(events[2].id, plain);
    EXPECT_EQ(events[3].id, plain);
}

TEST_F(X11ShortcutServiceTest, ReleasingTheModifierFirstStillReleasesTheShortcut) {
    const uint32_t id = registered("Control+F8");
    xdotool("keydown ctrl+F8");
    ASSERT_TRUE(run_main_loop_until([&] { return count(id, KeyState::Pressed) == 1; }));
    // The F8 release then arrives without Control in its modifier state, so the service cannot
    // find the shortcut by comparing modifiers again.
    xdotool("keyup ctrl");
    xdotool("keyup F8");
    EXPECT_TRUE(run_main_loop_until([&] { return count(id, KeyState::Released) == 1; }));
}

TEST_F(X11ShortcutServiceTest, AHeldKeyPressesOnce) {
    const uint32_t f8 = registered("F8");
    OtherClient other;
    // Repeat quickly, so holding the key for a moment repeats it many times.
    XkbSetAutoRepeatRate(other.display(), XkbUseCoreKbd, 20, 10);
    // The rate has to be in force before xdotool, which is another client, presses the key.
    XSync(other.display(), False);
    // With a delay of 20 ms and a repeat every 10 ms, 300 ms of holding gives about 28 repeats,
    // and none of them may count as a press or a release.
    xdotool("keydown F8 sleep 0.3 keyup F8");
    ASSERT_TRUE(run_main_loop_until([&] { return count(f8, KeyState::Released) == 1; }));
    settle();
    EXPECT_EQ(count(f8, KeyState::Pressed), 1);
    EXPECT_EQ(count(f8, KeyState::Released), 1);
    // The repeat rate belongs to the server, not to this client, so later tests would inherit it.
    XkbSetAutoRepeatRate(other.display(), XkbUseCoreKbd, 660, 40);
    XSync(other.display(), False);
}

TEST_F(X11ShortcutServiceTest, ACombinationAnotherClientHoldsIsRefused) {
    OtherClient other;
    const unsigned f8 = other.keycode(XK_F8);
    // Mask 0 is the combination with no modifier and no lock on.
    ASSERT_TRUE(other.grab(f8, 0));
    EXPECT_FALSE(service_->register_shortcut(id_of("F8")));
    // The other client's grab is untouched and keys still reach it, not us.
    xdotool("key F8");
    settle();
    EXPECT_TRUE(events_without_sentinel().empty());
}

TEST_F(X11ShortcutServiceTest, ARefusalKeepsNoneOfTheLockStates) {
    OtherClient other;
    const unsigned f8 = other.keycode(XK_F8);
    // The other client holds only the Num Lock state, so some of our grabs succeed first.
    ASSERT_TRUE(other.grab(f8, other.num_lock_mask()));
    EXPECT_FALSE(service_->register_shortcut(id_of("F8")));
    other.ungrab_all();
    // A client that holds nothing tries the remaining lock states. The server would refuse any the
    // service had kept from its failed attempt.
    OtherClient third;
    EXPECT_TRUE(third.grab(f8, 0));
    EXPECT_TRUE(third.grab(f8, LockMask));
    EXPECT_TRUE(third.grab(f8, LockMask | third.num_lock_mask()));
}

TEST_F(X11ShortcutServiceTest, ACombinationRegisteredTwiceIsRefusedTheSecondTime) {
    const uint32_t f8 = registered("F8");
    // The X server only refuses a grab held by a different client, so it would let the same client
    // grab again. The refusal has to come from the service itself.
    EXPECT_FALSE(service_->register_shortcut(f8));
    xdotool("key F8");
    settle();
    // The first registration still works, and the key is reported once, not twice.
    EXPECT_EQ(count(f8, KeyState::Pressed), 1);
}

TEST_F(X11ShortcutServiceTest, UnregisterAllStopsPresses) {
    const uint32_t f8 = registered("F8");
    service_->unregister_all();
    xdotool("key F8");
    // Registers the sentinel only now, after unregister_all(), which would otherwise have removed
    // it as well.
    settle();
    EXPECT_EQ(count(f8, KeyState::Pressed), 0);
    // The key is free for other programs again.
    OtherClient other;
    EXPECT_TRUE(other.grab(other.keycode(XK_F8), 0));
}

TEST_F(X11ShortcutServiceTest, AnyThreadMayRegister) {
    uint32_t f8 = id_of("F8");
    // -1 means no answer yet; atomic because this thread polls it while the other one writes.
    std::atomic<int> outcome{-1};
    std::thread registering([&] { outcome = service_->register_shortcut(f8) ? 1 : 0; });
    // The loop keeps turning until the other thread has its answer, and the join comes after.
    // Joining first would hang if the registration needs this thread's loop.
    ASSERT_TRUE(run_main_loop_until([&] { return outcome.load() != -1; }));
    registering.join();
    ASSERT_EQ(outcome.load(), 1);
    xdotool("key F8");
    EXPECT_TRUE(run_main_loop_until([&] { return count(f8, KeyState::Released) == 1; }));
}

// Restores DISPLAY when the test ends.
class DisplayVariable {
public:
    DisplayVariable() {
        // The text is copied because changing the variable may invalidate the pointer getenv()
        // returned.
        if (const char* value = std::getenv("DISPLAY")) saved_ = value;
    }
    ~DisplayVariable() {
        if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
    }

private:
    std::optional<std::string> saved_;
};

// A plain TEST, since the fixture's SetUp() insists on a DISPLAY that works.
TEST(X11ShortcutServiceWithoutX, ParsesButRegistersNothing) {
    struct Case {
        const char* name;
        const char* display_variable;  // nullptr: unset
        const char* display_name;
    };
    const Case cases[] = {
        {"DISPLAY unset", nullptr, ""},
        {"no server at that display", ":4242", ""},
        {"named display unreachable", nullptr, ":4243"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the variable is touched and destroyed at the end of each pass, so one
        // case does not leak into the next.
        DisplayVariable restore;
        if (c.display_variable)
            setenv("DISPLAY", c.display_variable, 1);
        else
            unsetenv("DISPLAY");
        X11ShortcutService service([](uint32_t, KeyState) {}, c.display_name);
        ASSERT_TRUE(service.unavailable_reason().has_value());
        EXPECT_FALSE(service.unavailable_reason()->empty());
        auto id = service.parse("Control+Shift+F8");
        // Parsing has to work without a server: ids still ignore the order of modifiers and still
        // tell combinations apart.
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id, service.parse("Shift+Control+F8"));
        EXPECT_NE(id, service.parse("Control+F8"));
        EXPECT_FALSE(service.parse("Control+Foo").has_value());
        EXPECT_FALSE(service.register_shortcut(*id));
        // There is nothing to release here; the call only has to return normally.
        service.unregister_all();
    }
}

}  // namespace
}  // namespace quom::linux_platform
