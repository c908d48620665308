/*
 * Drives PortalShortcutService on the session bus, first without a portal and then against a fake
 * one that runs as a separate Python process. A string is parsed to a numeric id, the id is
 * registered, and the session and bind calls follow while the main loop runs; key presses and
 * refusals come back through callbacks that fill two vectors. The tests watch the portal through
 * its log file and steer it with gdbus calls. Answers arrive asynchronously, so each expectation
 * about them first waits in run_main_loop_until.
 */
#include "portal_shortcut_service.hpp"

#include "desktop_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace quom::linux_platform {
namespace {

using desktop_test::run_command;
using desktop_test::run_main_loop_until;
using desktop_test::TempDir;

// One call of the key callback. The defaulted equality lets a test compare id and state together.
struct KeyEvent {
    uint32_t id = 0;
    KeyState state = KeyState::Pressed;
    bool operator==(const KeyEvent&) const = default;
};

// One call of the refusal callback: all the ids it named at once and the reason they share.
struct Refusal {
    std::set<uint32_t> ids;
    std::string reason;
};

// Gives an empty string when the file cannot be opened, so polling the log before the portal has
// created it is harmless.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fake portal of tests/support on this run's private bus, with its log of calls.
class FakePortal {
public:
    FakePortal() : log_(folder_.path() / "portal.log") {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        // Output goes to a file and not a pipe, so the log can be read whole, again and again, and
        // never fills up unread.
        g_subprocess_launcher_set_stdout_file_path(launcher, log_.c_str());
        process_.reset(g_subprocess_launcher_spawn(launcher, nullptr, "/usr/bin/python3", QUOM_FAKE_PORTAL, nullptr));
        g_object_unref(launcher);
        EXPECT_TRUE(process_);
        // Holds the test back until the portal has reported itself ready; a service started
        // earlier could find no portal and refuse.
        EXPECT_TRUE(run_main_loop_until([&] { return log().find("ready") != std::string::npos; }));
    }
    ~FakePortal() {
        // The process is null when the spawn failed, and there is nothing to end.
        if (!process_) return;
        g_subprocess_force_exit(process_.get());
        // Returns once the process is gone, so a test that starts several portals in turn does not
        // run two side by side.
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    std::string log() const { return read_file(log_); }
    // How many times `text` appears in the log.
    size_t count(const std::string& text) const {
        // Works on one copy of the log, since the portal may append while the search goes on.
        const std::string all = log();
        size_t found = 0;
        // Moves on by one character after a match, so overlapping matches count too.
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
        return found;
    }
    // Calls a control method of the fake portal. The value is GVariant text set in double quotes
    // for the shell, so a string brings its own single quotes, as in 'F8', and a number its type,
    // as in uint32 2. An empty value passes no argument at all.
    void call(const std::string& method, const std::string& value) {
        auto result = run_command(
            "gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop "
            "--method com.tarnbridge.quom.FakePortal." +
            method + (value.empty() ? "" : " \"" + value + "\"") + " 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
    }

private:
    // Must stay above log_, whose path is built from it; members are initialised in order of
    // declaration.
    TempDir folder_;
    std::filesystem::path log_;
    GObjectPtr<GSubprocess> process_;
};

class PortalShortcutServiceTest : public ::testing::Test {
protected:
    // The callbacks write into this fixture, so the service must not outlive the test. Tests keep
    // it in a local variable, which ends before the fixture does.
    std::unique_ptr<PortalShortcutService> make_service(
        std::chrono::milliseconds answer_timeout = std::chrono::seconds(30)) {
        return std::make_unique<PortalShortcutService>(
            [this](uint32_t id, KeyState state) {
                events.push_back({id, state});
            },
            [this](const std::set<uint32_t>& ids, const std::string& reason) {
                refusals.push_back({ids, reason});
            },
            nullptr, answer_timeout);
    }
    // In order of arrival. Each test gets a fresh fixture, so both vectors start out empty.
    std::vector<KeyEvent> events;
    std::vector<Refusal> refusals;
};

TEST(PortalTriggers, KeyStringsBecomePortalTriggers) {
    // The trigger lists its modifiers in the fixed order CTRL, ALT, SHIFT, LOGO, whatever the
    // order of the input, and then the keysym name. So Super+Shift+KeyA becomes SHIFT+LOGO+a.
    const std::pair<const char*, const char*> cases[] = {
        {"F8", "F8"},
        {"Control+Shift+F8", "CTRL+SHIFT+F8"},
        {"Super+Shift+KeyA", "SHIFT+LOGO+a"},
        {"Alt+Digit1", "ALT+1"},
        {"Numpad1", "KP_1"},
        {"PrintScreen", "Print"},
        {"Shift+Super+Alt+Control+Space", "CTRL+ALT+SHIFT+LOGO+space"},
    };
    // Empty callbacks are enough here, since nothing is registered and no answer can arrive.
    PortalShortcutService service({}, {}, nullptr);
    for (const auto& [keys, trigger] : cases) {
        auto id = service.parse(keys);
        ASSERT_TRUE(id) << keys;
        EXPECT_EQ(PortalShortcutService::preferred_trigger(*id), trigger) << keys;
    }
}

TEST(PortalTriggers, EqualCombinationsShareOneIdNamedInOneOrder) {
    PortalShortcutService service({}, {}, nullptr);
    EXPECT_EQ(service.parse("Shift+Control+KeyK"), service.parse("Control+Shift+KeyK"));
    // The portal id keeps the key string's own words, but puts the modifiers in one order:
    // Super+Shift+Alt comes out as Alt+Shift+Super.
    EXPECT_EQ(PortalShortcutService::portal_id(*service.parse("Super+Shift+Alt+KeyK")), "Alt+Shift+Super+KeyK");
    EXPECT_FALSE(service.parse("Control+Nothing"));
}

TEST(PortalTriggers, EveryKeyOfTheTableCanBeOffered) {
    PortalShortcutService service({}, {}, nullptr);
    for (const KeyName& key : known_keys()) {
        auto id = service.parse(key.code);
        ASSERT_TRUE(id) << key.code;
        EXPECT_FALSE(PortalShortcutService::preferred_trigger(*id).empty()) << key.code;
        // The portal id is itself a valid key string, and parsing it must lead back to the same
        // number.
        EXPECT_EQ(service.parse(PortalShortcutService::portal_id(*id)), id) << key.code;
    }
}

TEST_F(PortalShortcutServiceTest, WithoutAPortalEveryShortcutIsRefusedAndTheServiceSaysWhy) {
    auto service = make_service();
    // No reason is known yet, because nothing has been asked of the bus.
    EXPECT_FALSE(service->unavailable_reason());
    const uint32_t f8 = *service->parse("F8");
    // Registration succeeds even here. The refusal comes later, through the callback, once the
    // main loop has run.
    ASSERT_TRUE(service->register_shortcut(f8));
    ASSERT_TRUE(run_main_loop_until([&] { return !refusals.empty(); }));
    EXPECT_EQ(refusals[0].ids, std::set<uint32_t>{f8});
    EXPECT_EQ(refusals[0].reason, "this desktop has no global shortcuts portal");
    EXPECT_EQ(service->unavailable_reason(), "this desktop has no global shortcuts portal");
}

TEST_F(PortalShortcutServiceTest, OnePassBindsOnceAndPressesAndReleasesArrive) {
    FakePortal portal;
    auto service = make_service();
    const uint32_t f8 = *service->parse("F8");
    const uint32_t toggle = *service->parse("Control+Shift+F8");
    // A registration pass begins by clearing the previous one, which must also work on a service
    // that has nothing registered.
    service->unregister_all();
    // The description has to be given before the bind call goes out, as it travels inside that
    // call.
    service->describe(f8, "Clip the whole buffer");
    ASSERT_TRUE(service->register_shortcut(f8));
    ASSERT_TRUE(service->register_shortcut(toggle));
    // A duplicate is turned down by the return value alone; the refusal callback stays silent, as
    // the last check of this test shows.
    EXPECT_FALSE(service->register_shortcut(f8));  // the same combination twice

    // Both registrations were made before the main loop turned, so they travel in a single bind
    // call.
    ASSERT_TRUE(run_main_loop_until([&] { return portal.count("BindShortcuts") == 1; }));
    EXPECT_NE(portal.log().find(R"(["F8", {"description": "Clip the whole buffer", "preferred_trigger": "F8"}])"),
              std::string::npos)
        << portal.log();
    EXPECT_NE(portal.log().find(R"("preferred_trigger": "CTRL+SHIFT+F8")"), std::string::npos);
    EXPECT_EQ(portal.count("CreateSession"), 1U);

    // The portal's answer has arrived once a press gets through.
    ASSERT_TRUE(run_main_loop_until([&] {
        if (!events.empty()) return true;
        portal.call("Press", "'Control+Shift+F8'");
        return !events.empty();
    }));
    // Repeated presses may deliver more than one pair, hence at least two; only the first pair is
    // compared.
    ASSERT_TRUE(run_main_loop_until([&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0], (KeyEvent{toggle, KeyState::Pressed}));
    EXPECT_EQ(events[1], (KeyEvent{toggle, KeyState::Released}));
    EXPECT_TRUE(refusals.empty());
}

TEST_F(PortalShortcutServiceTest, UnregisteringClosesTheSessionAndPressesStop) {
    FakePortal portal;
    auto service = make_service();
    const uint32_t f8 = *service->parse("F8");
    ASSERT_TRUE(service->register_shortcut(f8));
    // A press has to get through first, or silence after the session is closed would prove
    // nothing.
    ASSERT_TRUE(run_main_loop_until([&] {
        if (!events.empty()) return true;
        portal.call("Press", "'F8'");
        return !events.empty();
    }));
    service->unregister_all();
    // The quotes belong to the searched text and keep it from matching inside a longer word.
    ASSERT_TRUE(run_main_loop_until([&] { return portal.count("\"Close\"") == 1; }));
    events.clear();
    portal.call("Press", "'F8'");  // sent for the closed session

    const uint32_t f9 = *service->parse("F9");
    ASSERT_TRUE(service->register_shortcut(f9));
    // The log still holds the first session's bind, so the new one brings the count to two.
    ASSERT_TRUE(run_main_loop_until([&] { return portal.count("BindShortcuts") == 2; }));
    ASSERT_TRUE(run_main_loop_until([&] {
        if (!events.empty()) return true;
        portal.call("Press", "'F9'");
        return !events.empty();
    }));
    // The bus keeps the portal's order, so the earlier F8 would have come first.
    EXPECT_EQ(events[0], (KeyEvent{f9, KeyState::Pressed}));
}

TEST_F(PortalShortcutServiceTest, ASessionThePortalEndsIsReplacedWithTheSameShortcuts) {
    FakePortal portal;
    auto service = make_service();
    const uint32_t f8 = *service->parse("F8");
    ASSERT_TRUE(service->register_shortcut(f8));
    ASSERT_TRUE(run_main_loop_until([&] { return portal.count("BindShortcuts") == 1; }));
    // From here on the test registers nothing more; the second bind must come from the service
    // itself.
    portal.call("EndSession", "");
    ASSERT_TRUE(run_main_loop_until([&] { return portal.count("BindShortcuts") == 2; }));
    EXPECT_EQ(portal.count("CreateSession"), 2U);
    ASSERT_TRUE(run_main_loop_until([&] {
        if (!events.empty()) return true;
        portal.call("Press", "'F8'");
        return !events.empty();
    }));
    EXPECT_EQ(events[0], (KeyEvent{f8, KeyState::Pressed}));
}

TEST_F(PortalShortcutServiceTest, ARefusedBindReportsEveryShortcutWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"uint32 2", "the desktop refused it"},
        {"uint32 1", "the desktop's shortcut dialog was cancelled"},
    };
    // Each case gets its own portal and service, and the service, declared later, ends before its
    // portal. The refusals belong to the fixture and have to be cleared by hand.
    for (const auto& [code, reason] : cases) {
        FakePortal portal;
        // Set before anything is registered, so that it is in force when the bind call arrives.
        portal.call("SetBindResponse", code);
        refusals.clear();
        auto service = make_service();
        const uint32_t f8 = *service->parse("F8");
        const uint32_t f9 = *service->parse("Alt+F9");
        ASSERT_TRUE(service->register_shortcut(f8));
        ASSERT_TRUE(service->register_shortcut(f9));
        ASSERT_TRUE(run_main_loop_until([&] { return !refusals.empty(); }));
        // One callback names both shortcuts, since the portal answers the bind call as a whole.
        EXPECT_EQ(refusals[0].ids, (std::set<uint32_t>{f8, f9})) << code;
        EXPECT_EQ(refusals[0].reason, reason);
    }
}

// A portal that never answers CreateSession must not leave the user without a word; once it
// answers again, the next registration pass binds as usual.
TEST_F(PortalShortcutServiceTest, APortalThatDoesNotAnswerIsReportedAndTheNextPassStillBinds) {
    FakePortal portal;
    portal.call("SetSessionSilent", "true");
    // With the default of 30 seconds the report would take that long; 300 milliseconds keeps the
    // wait short.
    auto service = make_service(std::chrono::milliseconds(300));
    const uint32_t f8 = *service->parse("F8");
    ASSERT_TRUE(service->register_shortcut(f8));
    ASSERT_TRUE(run_main_loop_until([&] { return !refusals.empty(); }));
    EXPECT_EQ(refusals[0].ids, std::set<uint32_t>{f8});
    EXPECT_EQ(refusals[0].reason, "the desktop's shortcuts portal did not answer");
    // Shortcuts are bound within a session, and none was ever granted.
    EXPECT_EQ(portal.count("BindShortcuts"), 0U);

    portal.call("SetSessionSilent", "false");
    service->unregister_all();
    ASSERT_TRUE(service->register_shortcut(f8));
    ASSERT_TRUE(run_main_loop_until([&] { return portal.count("BindShortcuts") == 1; }));
    // The bound shortcut works, and the answer timer of this pass has had time to go off.
    const auto timer_passed = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // Stays in the loop for at least 400 milliseconds, longer than the 300 of the answer timeout,
    // so a timer left running would add a second refusal before the count is checked. Pressing
    // stops with the first event.
    ASSERT_TRUE(run_main_loop_until([&] {
        if (events.empty()) portal.call("Press", "'F8'");
        return !events.empty() && std::chrono::steady_clock::now() > timer_passed;
    }));
    EXPECT_EQ(events[0], (KeyEvent{f8, KeyState::Pressed}));
    EXPECT_EQ(refusals.size(), 1U) << "no second message once the portal answers";
}

}  // namespace
}  // namespace quom::linux_platform
