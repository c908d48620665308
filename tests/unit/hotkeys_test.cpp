/*
 * Follows hotkeys from the settings to their effect. register_hotkeys turns entries into shortcut
 * registrations plus a list of messages for those that failed, refuse_hotkeys adds messages for
 * refusals that arrive later, and pause_hotkeys drops and restores the registrations.
 * handle_hotkey looks up the id of a pressed key and runs the bound action. TestApp provides fake
 * shortcuts, shell and clock, and clips are saved on separate threads, so tests wait for those
 * before checking results.
 */
#include "quom/hotkeys.hpp"

#include "quom/actions.hpp"
#include "quom/platform_words.hpp"

#include "test_app.hpp"

namespace quom {
namespace {

using test::TestApp;

// Changes the settings and nothing else; the new entries take effect at the next register_hotkeys
// or when a pause ends.
void set_hotkeys(TestApp& t, std::vector<Hotkey> hotkeys) {
    Settings settings = t.app->settings();
    settings.hotkeys = std::move(hotkeys);
    t.app->replace_settings(settings);
}

// The parse result is dereferenced unchecked, so pass only keys that the fake service can parse,
// never one like "Bogus".
uint32_t id_of(TestApp& t, std::string_view keys) { return *t.shortcuts.parse(keys); }

TEST(RegisterHotkeys, DefaultsRegisterWithoutMessages) {
    TestApp t;
    register_hotkeys(*t.app);
    EXPECT_EQ(t.shortcuts.registered().size(), 3U);
    EXPECT_TRUE(t.app->hotkey_errors().empty());
    EXPECT_EQ(t.app->registered_hotkey(id_of(t, "Control+F8")), (HotkeyBinding{HotkeyAction::Clip, 10}));
}

TEST(RegisterHotkeys, EveryRefusalBecomesOneMessageInOrder) {
    TestApp t;
    t.shortcuts.taken = {"F7"};
    // Six entries give two registrations and three messages. The empty one is skipped without a
    // message, "Nothing" can't be parsed, and F7 is held elsewhere. Of the two F9 entries the
    // first wins; the second gets the same "taken" message, although the holder is this app's own
    // entry.
    set_hotkeys(t, {{"", "clip", 0},
                    {"Control+Shift+Nothing", "clip", 0},
                    {"F9", "clip", 0},
                    {"F9", "toggle", 0},
                    {"F7", "clip", 0},
                    {"Alt+F10", "name", 0}});
    register_hotkeys(*t.app);
    EXPECT_EQ(t.app->hotkey_errors(),
              (std::vector<std::string>{"Control+Shift+Nothing" + std::string(platform_words().cannot_listen_suffix),
                                        "F9 is taken by another app", "F7 is taken by another app"}));
    EXPECT_EQ(t.app->registered_hotkey(id_of(t, "F9"))->action, HotkeyAction::Clip);
    EXPECT_EQ(t.app->registered_hotkey(id_of(t, "Alt+F10"))->action, HotkeyAction::Name);
    EXPECT_EQ(t.shortcuts.registered().size(), 2U);
}

TEST(RegisterHotkeys, WithoutAShortcutServiceEveryEntrySaysWhy) {
    TestApp t;
    t.shortcuts.unavailable = "this desktop has no X server";
    register_hotkeys(*t.app);
    auto errors = t.app->hotkey_errors();
    // One message for each of the three default entries, even though they share a single cause.
    ASSERT_EQ(errors.size(), 3U);
    EXPECT_EQ(
        errors[0],
        "F8 can't be listened for: this desktop has no X server; bind `quom clip` in your desktop's keyboard settings");
    EXPECT_TRUE(t.shortcuts.registered().empty());
}

TEST(RefuseHotkeys, EachRefusedEntryGetsItsMessageAfterTheOthers) {
    TestApp t;
    set_hotkeys(t, {{"F8", "clip", 0}, {"Bogus", "clip", 0}, {"Control+F8", "clip", 10}, {"F9", "toggle", 0}});
    register_hotkeys(*t.app);
    ASSERT_EQ(t.app->hotkey_errors().size(), 1U);
    // Drops the events caused by registration, so that the count below belongs to refuse_hotkeys.
    t.shell.clear();

    // The two refusals are appended after the message for "Bogus", and both together cause a
    // single "changed" event.
    refuse_hotkeys(*t.app, {id_of(t, "F8"), id_of(t, "F9")}, "the desktop refused it");
    EXPECT_EQ(
        t.app->hotkey_errors(),
        (std::vector<std::string>{
            "Bogus" + std::string(platform_words().cannot_listen_suffix),
            "F8 can't be listened for: the desktop refused it; bind `quom clip` in your desktop's keyboard settings",
            "F9 can't be listened for: the desktop refused it; bind `quom clip` in your desktop's keyboard "
            "settings"}));
    EXPECT_EQ(t.shell.events_named("changed").size(), 1U);

    // The same answer twice says it once; the next registration starts over.
    refuse_hotkeys(*t.app, {id_of(t, "F8")}, "the desktop refused it");
    EXPECT_EQ(t.app->hotkey_errors().size(), 3U);
    // Registering rebuilds the list from scratch: the refusals vanish and the message for "Bogus"
    // is produced anew, leaving one.
    register_hotkeys(*t.app);
    EXPECT_EQ(t.app->hotkey_errors().size(), 1U);
}

TEST(RefuseHotkeys, IdsOfNoEntryChangeNothing) {
    TestApp t;
    register_hotkeys(*t.app);
    // KeyQ parses to a valid id, but no entry uses it, so there is neither a message nor a
    // "changed" event.
    refuse_hotkeys(*t.app, {id_of(t, "KeyQ")}, "the desktop refused it");
    EXPECT_TRUE(t.app->hotkey_errors().empty());
    EXPECT_TRUE(t.shell.events_named("changed").empty());
}

TEST(HotkeyDescription, SaysWhatTheEntryDoesInTheShortcutsViewsWords) {
    // Zero seconds means the whole buffer. An unknown action is described as a clip, matching how
    // handle_hotkey treats "something-new" further down.
    const std::pair<Hotkey, std::string> cases[] = {
        {{"F8", "clip", 0}, "Clip the whole buffer"},        {{"F8", "clip", 10}, "Clip the last 10 seconds"},
        {{"F8", "something", 5}, "Clip the last 5 seconds"}, {{"F8", "toggle", 0}, "Pause or resume capture"},
        {{"F8", "name", 0}, "Name the last clip"},
    };
    for (const auto& [hotkey, description] : cases) EXPECT_EQ(hotkey_description(hotkey), description);
}

TEST(PauseHotkeys, PausingKeepsMessagesAndResumingRecomputesThem) {
    TestApp t;
    set_hotkeys(t, {{"F8", "clip", 0}, {"Bogus", "clip", 0}});
    register_hotkeys(*t.app);
    ASSERT_EQ(t.app->hotkey_errors().size(), 1U);

    pause_hotkeys(*t.app, true);
    EXPECT_TRUE(t.shortcuts.registered().empty());
    EXPECT_EQ(t.app->hotkey_errors().size(), 1U);

    // The entries change while hotkeys are paused; resuming must read the current settings instead
    // of restoring the earlier registrations.
    set_hotkeys(t, {{"F8", "clip", 0}});
    pause_hotkeys(*t.app, false);
    EXPECT_EQ(t.shortcuts.registered().size(), 1U);
    EXPECT_TRUE(t.app->hotkey_errors().empty());
}

TEST(HandleHotkey, ReleasesAndUnknownIdsDoNothing) {
    TestApp t;
    t.app->voice->set_status(SourceState::Live, "Discord");
    register_hotkeys(*t.app);
    handle_hotkey(*t.app, id_of(t, "F8"), KeyState::Released);
    handle_hotkey(*t.app, 9999, KeyState::Pressed);
    // A clip started by mistake would be saved on another thread, so without this wait the checks
    // could pass before it had written anything.
    t.app->wait_for_clip_threads();
    EXPECT_TRUE(t.shell.events().empty());
    EXPECT_FALSE(std::filesystem::exists(t.clips()));
}

TEST(HandleHotkey, ClipActionSavesOnItsOwnThreadWithTheBindingSeconds) {
    TestApp t;
    t.pretend_recording();
    set_hotkeys(t, {{"F8", "clip", 0}, {"Control+F8", "clip", 10}, {"F6", "something-new", 7}});
    register_hotkeys(*t.app);
    // The entry with 0 seconds saves the whole pretended recording, 30 seconds; the others save
    // their own length. The unknown action "something-new" still clips, using its 7 seconds.
    for (auto [keys, seconds] : {std::pair{"F8", 30.0}, {"Control+F8", 10.0}, {"F6", 7.0}}) {
        t.shell.clear();
        handle_hotkey(*t.app, id_of(t, keys), KeyState::Pressed);
        t.app->wait_for_clip_threads();
        auto clipped = t.shell.events_named("clipped");
        ASSERT_EQ(clipped.size(), 1U) << keys;
        EXPECT_EQ(clipped[0].payload["kind"], "clip");
        EXPECT_EQ(clipped[0].payload["clip"]["seconds"].get<double>(), seconds) << keys;
        // Clip ids are built from the time in milliseconds, so the clock has to move before the
        // next clip is made.
        t.clock.advance(std::chrono::milliseconds(3));
    }
}

TEST(HandleHotkey, ClipWhilePausedShowsBlockedAndWritesNothing) {
    TestApp t;
    // Unlike the test above, no recording is pretended, so the press is answered with a toast
    // instead of a clip.
    register_hotkeys(*t.app);
    handle_hotkey(*t.app, id_of(t, "F8"), KeyState::Pressed);
    t.app->wait_for_clip_threads();
    auto toasts = t.shell.events_named("toast");
    ASSERT_EQ(toasts.size(), 1U);
    EXPECT_EQ(toasts[0].payload, Json::parse(R"({"kind":"blocked","message":"Capture is paused"})"));
    EXPECT_FALSE(std::filesystem::exists(t.clips()));
}

TEST(HandleHotkey, NameActionBringsTheMainWindowAndAsksForTheNewestClip) {
    TestApp t;
    set_hotkeys(t, {{"F4", "name", 0}});
    register_hotkeys(*t.app);
    handle_hotkey(*t.app, id_of(t, "F4"), KeyState::Pressed);
    // Checked without waiting for threads, so the name action has to finish before handle_hotkey
    // returns.
    EXPECT_EQ(t.shell.show_main_calls(), 1);
    auto named = t.shell.events_named("name-clip");
    ASSERT_EQ(named.size(), 1U);
    // The event carries no clip id; the null payload leaves the choice of clip to the window that
    // receives it.
    EXPECT_TRUE(named[0].payload.is_null());
    EXPECT_EQ(named[0].target, EventTarget::MainWindow);
}

}  // namespace
}  // namespace quom
