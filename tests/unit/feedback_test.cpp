/*
 * Checks what the user sees after an action: the JSON built for a toast, the screen position
 * computed for its window, and the events and window calls that show_toast makes. The later tests
 * run toggle_capture_with_feedback through the same route and also check the saved settings and
 * the pause mark. TestApp supplies a recording shell, so assertions read back events, positions
 * and show counts instead of a real desktop.
 */
#include "quom/feedback.hpp"

#include "quom/actions.hpp"

#include "test_app.hpp"

namespace quom {
namespace {

using test::TestApp;

// Title, peaks, starred and url are left at their defaults, which the payload test expects to be
// written as "", [], false and null.
Clip small_clip() {
    Clip clip;
    clip.id = "c1765543210123";
    clip.created_at = 1765543210123ULL;
    clip.seconds = 12.3F;
    clip.app = "Discord";
    clip.dir = "/music/QUOM/c1765543210123";
    return clip;
}

TEST(ToastPayload, KeysAKindDoesNotCarryAreAbsent) {
    struct Case {
        ToastPayload payload;
        const char* json;
    };
    const Case cases[] = {
        {ToastPayload::blocked("Capture is paused"), R"({"kind":"blocked","message":"Capture is paused"})"},
        {ToastPayload::paused(), R"({"kind":"paused"})"},
        {ToastPayload::resumed(), R"({"kind":"resumed"})"},
        {ToastPayload::clipped(small_clip(), false),
         R"({"kind":"clip","clip":{"id":"c1765543210123","title":"","created_at":1765543210123,"seconds":12.3,)"
         R"("app":"Discord","peaks_voice":[],"peaks_mic":[],"starred":false,"url":null,)"
         R"("dir":"/music/QUOM/c1765543210123"},"sound":false})"},
    };
    // Comparing text rather than parsed JSON also fixes the key order and the number format: the
    // float 12.3F has to appear as 12.3, not as its longer double expansion.
    for (const auto& c : cases) EXPECT_EQ(to_compact_text(toast_to_json(c.payload)), c.json);
}

TEST(ToastPlacement, TwentyPixelsInFromTheWorkAreaCorner) {
    struct Case {
        ScreenRect work_area;
        ScreenSize window;
        ScreenPoint expected;
    };
    // Each coordinate is the area's origin plus its size, minus the window's size, minus 20. For
    // the first case x is 0 + 1920 - 360 - 20 = 1540 and y is 0 + 1040 - 108 - 20 = 912. The
    // margin stays 20 for the doubled window too: -1920 + 1920 - 720 - 20 = -740.
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {360, 108}, {1540, 912}},
        {{0, 40, 1920, 1040}, {360, 108}, {1540, 952}},     // panel at the top
        {{-1920, 0, 1920, 1080}, {720, 216}, {-740, 844}},  // primary to the left, scaled 2x
        {{2560, 0, 2560, 1400}, {360, 108}, {4740, 1272}},
    };
    for (const auto& c : cases) EXPECT_EQ(toast_position(c.work_area, c.window), c.expected);
}

TEST(ShowToast, PlacesEmitsAndShowsWhenThePopUpIsOn) {
    TestApp t;
    show_toast(*t.app, ToastPayload::paused());
    auto events = t.shell.events();
    ASSERT_EQ(events.size(), 2U);
    // "clipped" comes first and does not depend on the pop-up; "toast" follows it.
    EXPECT_EQ(events[0].name, "clipped");
    EXPECT_EQ(events[1].name, "toast");
    EXPECT_EQ(events[1].target, EventTarget::AllWindows);
    EXPECT_EQ(t.shell.toast_position(), (ScreenPoint{1540, 912}));
    EXPECT_EQ(t.shell.toast_shows(), 1);
}

TEST(ShowToast, WithThePopUpOffOnlyTheMainWindowHears) {
    TestApp t;
    Settings settings = t.app->settings();
    settings.toast = false;
    t.app->replace_settings(settings);
    show_toast(*t.app, ToastPayload::clipped(small_clip(), true));
    auto events = t.shell.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "clipped");
    EXPECT_EQ(t.shell.toast_shows(), 0);
}

TEST(ShowToast, MissingWindowOrMonitorIsSkippedSilently) {
    TestApp no_window;
    // Without a toast window the "clipped" event still goes out, and it is the single event.
    no_window.shell.toast_window_exists = false;
    show_toast(*no_window.app, ToastPayload::resumed());
    EXPECT_EQ(no_window.shell.events().size(), 1U);
    EXPECT_EQ(no_window.shell.toast_shows(), 0);

    TestApp no_monitor;
    // Without a work area just the placement is dropped; the toast is still sent and the window
    // still shown.
    no_monitor.shell.work_area.reset();
    show_toast(*no_monitor.app, ToastPayload::resumed());
    EXPECT_FALSE(no_monitor.shell.toast_position().has_value());
    EXPECT_EQ(no_monitor.shell.events_named("toast").size(), 1U);
    EXPECT_EQ(no_monitor.shell.toast_shows(), 1);
}

TEST(ToggleHotkey, PausingShowsPausedAndWritesTheSetting) {
    TestApp t(std::nullopt);
    Settings settings = t.app->settings();
    // Capture is switched on first so that the toggle has something to pause.
    settings.capture = true;
    t.app->replace_settings(settings);
    toggle_capture_with_feedback(*t.app);
    // Reading from config_dir shows that the change reached the disk and not just the settings in
    // memory.
    EXPECT_FALSE(load_settings(t.app->config_dir).capture);
    EXPECT_EQ(t.shell.pause_checked(), true);
    auto toasts = t.shell.events_named("toast");
    ASSERT_EQ(toasts.size(), 1U);
    EXPECT_EQ(toasts[0].payload, Json::parse(R"({"kind":"paused"})"));
}

TEST(ToggleHotkey, PressedTwicePausesThenResumes) {
    TestApp t;
    Settings settings = t.app->settings();
    settings.capture = true;
    t.app->replace_settings(settings);
    toggle_capture_with_feedback(*t.app);
    toggle_capture_with_feedback(*t.app);
    auto toasts = t.shell.events_named("toast");
    ASSERT_EQ(toasts.size(), 2U);
    EXPECT_EQ(toasts[0].payload["kind"], "paused");
    EXPECT_EQ(toasts[1].payload["kind"], "resumed");
    EXPECT_TRUE(load_settings(t.app->config_dir).capture);
    EXPECT_EQ(t.shell.pause_checked(), false);
}

}  // namespace
}  // namespace quom
