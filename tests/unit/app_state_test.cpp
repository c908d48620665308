/*
 * Drives the application's settings and capture switches through a test app whose shell, shortcuts
 * and folders can be inspected afterwards. A change travels from save_settings or set_capture to
 * the settings file, the settings in memory, the capture sources and a "changed" event for the
 * windows, and the tests look at each of those stops. Several tests plant a status text or note
 * the capture generation first, because a restart replaces both and so betrays itself. The failure
 * tests show that a save that cannot reach the disk leaves all the rest as it was.
 */
#include "quom/app.hpp"

#include "quom/actions.hpp"
#include "quom/clip_capture.hpp"
#include "quom/files.hpp"
#include "test_app.hpp"

namespace quom {
namespace {

using test::TestApp;

TEST(StateSnapshot, HoldsExactlyTheFiveKeys) {
    TestApp t;
    t.app->voice->set_status(SourceState::Waiting, "Waiting for Discord to open");
    Json snapshot = state_snapshot(*t.app);
    std::vector<std::string> keys;
    for (auto& [key, value] : snapshot.items()) keys.push_back(key);
    // The comparison includes the order of the keys, which is not alphabetical, so the Json type
    // has to keep keys in the order they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "seconds", "voice", "mic", "hotkey_errors"}));
    EXPECT_EQ(snapshot["settings"], settings_to_json(t.app->settings()));
    EXPECT_EQ(snapshot["voice"], Json::parse(R"({"status":"waiting","detail":"Waiting for Discord to open"})"));
    EXPECT_EQ(snapshot["mic"], Json::parse(R"({"status":"off","detail":""})"));
    ASSERT_TRUE(snapshot["hotkey_errors"].is_array());
    EXPECT_TRUE(snapshot["hotkey_errors"].empty());
}

TEST(StateSnapshot, EffectiveSecondsAreAtLeastFive) {
    // The snapshot carries both numbers: the stored setting untouched and the length really used,
    // which is the larger of the setting and 5. A stored 3 is therefore reported as 5 under
    // "seconds" and still as 3 under "settings".
    for (auto [setting, effective] : {std::pair{0U, 5U}, {3U, 5U}, {5U, 5U}, {6U, 6U}, {120U, 120U}}) {
        TestApp t;
        Settings settings = t.app->settings();
        settings.seconds = setting;
        t.app->replace_settings(settings);
        Json snapshot = state_snapshot(*t.app);
        EXPECT_EQ(snapshot["seconds"], effective);
        EXPECT_EQ(snapshot["settings"]["seconds"], setting);
    }
}

TEST(SetCapture, PausingWritesTheFileChecksTheTrayAndEmitsChanged) {
    TestApp t;
    // A live status with a detail is planted so that the later check proves pausing clears both
    // the state and the text.
    t.app->voice->set_status(SourceState::Live, "Discord");
    set_capture(*t.app, Capture::Off);
    EXPECT_FALSE(t.app->settings().capture);
    EXPECT_EQ(t.app->voice->status(), (SourceStatus{SourceState::Off, ""}));
    EXPECT_EQ(t.app->mic->status(), (SourceStatus{SourceState::Off, ""}));
    EXPECT_EQ(t.shell.pause_checked(), true);
    EXPECT_EQ(t.shell.events_named("changed").size(), 1U);
    EXPECT_EQ(load_settings(t.app->config_dir), t.app->settings());
    Json snapshot = state_snapshot(*t.app);
    EXPECT_EQ(snapshot["settings"]["capture"], false);
    EXPECT_EQ(snapshot["voice"]["status"], "off");
}

TEST(SetCapture, PauseThenResumeEndsRecording) {
    TestApp t;
    set_capture(*t.app, Capture::Off);
    set_capture(*t.app, Capture::On);
    EXPECT_TRUE(load_settings(t.app->config_dir).capture);
    EXPECT_EQ(t.shell.pause_checked(), false);
    EXPECT_EQ(t.shell.events_named("changed").size(), 2U);
    // The default length is 30 seconds. Resuming has to size the ring for it, although the pause
    // before never did.
    EXPECT_EQ(t.app->ring_seconds, 30U);
    EXPECT_EQ(t.app->voice->ring_capacity(), ring_samples_for(30));
}

// Without a tray, "Close to tray" minimises; the main window is told so the first time
// only, and settings.json remembers it across starts and across the page's own saves.
TEST(MinimisedWithoutTray, SaysSoOnceEverAndRemembersItInTheSettingsFile) {
    TestApp t;
    minimised_without_tray(*t.app);
    auto notices = t.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].target, EventTarget::MainWindow);
    EXPECT_EQ(notices[0].payload,
              Json::parse(R"({"text":"This desktop has no tray, so QUOM was minimised instead. It keeps listening.",)"
                          R"("tone":"info"})"));
    EXPECT_TRUE(load_settings(t.app->config_dir).told_no_tray);
    EXPECT_NE(read_whole_file(t.settings_path())->find(R"("told_no_tray": true)"), std::string::npos);

    minimised_without_tray(*t.app);
    EXPECT_EQ(t.shell.events_named("notice").size(), 1U) << "said once";

    // The page saves the settings it knows, which do not hold the mark: it stays.
    Json from_page = settings_to_json(t.app->settings());
    // A page's save without the key parses as if the notice had not been given. save_settings has
    // to carry the mark over from the settings in memory, or the notice would come back after any
    // change made in the page.
    from_page.erase("told_no_tray");
    auto saved = save_settings(*t.app, *settings_from_json(from_page));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(load_settings(t.app->config_dir).told_no_tray);

    // The next start reads it back and says nothing.
    TestApp next(load_settings(t.app->config_dir));
    minimised_without_tray(*next.app);
    EXPECT_TRUE(next.shell.events_named("notice").empty());
}

TEST(FolderNotShown, TheMainWindowIsToldWhereToLook) {
    TestApp t;
    folder_not_shown(*t.app, t.clips() / "c1" / "exports");
    auto notices = t.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].target, EventTarget::MainWindow);
    EXPECT_EQ(notices[0].payload["text"], "No file manager answered. It's in");
    EXPECT_EQ(notices[0].payload["bold"], path_text(t.clips() / "c1" / "exports"));
    EXPECT_EQ(notices[0].payload["tone"], "info");
}

TEST(SaveSettings, OnlyToastChangedNeitherRestartsNorReregisters) {
    TestApp t;
    // The text "kept" works as a tripwire: a capture restart would set a new status, so finding it
    // afterwards shows that the sources were left alone.
    t.app->voice->set_status(SourceState::Live, "kept");
    uint64_t generation = t.app->capture_generation.load();
    Settings next = t.app->settings();
    next.toast = false;
    Json snapshot = save_settings(*t.app, next).value();
    EXPECT_EQ(snapshot["settings"]["toast"], false);
    EXPECT_EQ(t.app->capture_generation.load(), generation);
    EXPECT_EQ(t.app->voice->status().detail, "kept");
    EXPECT_TRUE(t.shortcuts.registered().empty());
    EXPECT_EQ(t.shell.events_named("changed").size(), 1U);
    EXPECT_EQ(read_whole_file(t.settings_path()), settings_file_text(next));
}

TEST(SaveSettings, BufferChangeRestartsAndReportsTheNewLength) {
    TestApp t;
    uint64_t generation = t.app->capture_generation.load();
    Settings next = t.app->settings();
    next.seconds = 60;
    Json snapshot = save_settings(*t.app, next).value();
    EXPECT_GT(t.app->capture_generation.load(), generation);
    EXPECT_EQ(snapshot["seconds"], 60);
}

TEST(SaveSettings, ReorderedHotkeysCountAsChangedAndRegisterAgain) {
    TestApp t;
    Settings next = t.app->settings();
    // Only positions change here, not the set of hotkeys. The comparison is by position, so all
    // three are registered again.
    std::swap(next.hotkeys[0], next.hotkeys[2]);
    ASSERT_TRUE(save_settings(*t.app, next).ok());
    EXPECT_EQ(t.shortcuts.registered().size(), 3U);
    EXPECT_TRUE(state_snapshot(*t.app)["hotkey_errors"].empty());
}

TEST(SaveSettings, NewFolderIsCreatedAndAllowed) {
    TestApp t;
    Settings next = t.app->settings();
    next.folder = (t.dir.path() / "elsewhere" / "deeper").string();
    ASSERT_TRUE(save_settings(*t.app, next).ok());
    EXPECT_TRUE(std::filesystem::is_directory(next.folder));
    ASSERT_EQ(t.shell.allowed_folders().size(), 1U);
    EXPECT_EQ(t.shell.allowed_folders()[0], std::filesystem::path(next.folder));
    EXPECT_EQ(t.app->clips_folder(), std::filesystem::path(next.folder));
}

TEST(SaveSettings, FolderThatCannotBeCreatedIsStillStored) {
    TestApp t;
    // A plain file stands where a parent folder would be needed, so creating the clips folder must
    // fail. The setting is stored all the same, and the save still succeeds.
    ASSERT_TRUE(write_file_atomic(t.dir.path() / "plain-file", "x").ok());
    Settings next = t.app->settings();
    next.folder = (t.dir.path() / "plain-file" / "clips").string();
    Json snapshot = save_settings(*t.app, next).value();
    EXPECT_EQ(snapshot["settings"]["folder"], next.folder);
    EXPECT_EQ(load_settings(t.app->config_dir).folder, next.folder);
}

TEST(SaveSettings, AFileThatCannotBeWrittenFailsAndChangesNothing) {
    TestApp t;
    t.app->voice->set_status(SourceState::Live, "kept");
    const Settings before = t.app->settings();
    // Writing once first proves that the settings file normally lands at this path, so the folder
    // put there next really blocks it.
    persist_settings(*t.app);
    ASSERT_TRUE(std::filesystem::exists(t.settings_path()));
    const uint64_t generation = t.app->capture_generation.load();
    // The settings file's place is taken by a folder: the rename fails.
    std::filesystem::remove(t.settings_path());
    std::filesystem::create_directories(t.settings_path() / "in-the-way");
    // The change touches the length, the toast and the hotkeys together, so one failed save can
    // show that neither capture, nor shortcuts, nor the stored settings moved. The write has to
    // come before any of these effects.
    Settings next = before;
    next.seconds = 60;
    next.toast = false;
    std::swap(next.hotkeys[0], next.hotkeys[2]);

    auto saved = save_settings(*t.app, next);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Couldn't save the settings: Is a directory (os error 21)");
    EXPECT_EQ(t.app->settings(), before);
    EXPECT_EQ(t.app->capture_generation.load(), generation);
    EXPECT_EQ(t.app->voice->status().detail, "kept");
    EXPECT_TRUE(t.shortcuts.registered().empty());
    EXPECT_TRUE(t.shell.events_named("changed").empty());
    // Nothing of the failed write stays beside the file.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(t.app->config_dir), std::filesystem::directory_iterator()),
        1);
}

// A hand-edited buffer length the machine cannot hold never stops the program.
TEST(BufferLength, RingsThatCannotBeHadLeaveBothSourcesSayingSoAndTheSettingAsStored) {
    TestApp t;
    Settings stored = t.app->settings();
    stored.capture = true;
    // The largest 32-bit value. At 96,000 samples a second it asks for about 412 trillion samples
    // per ring, which no allocation can satisfy.
    stored.seconds = 4294967295U;
    t.app->replace_settings(stored);

    restart_capture(*t.app);

    for (const auto& source : {t.app->voice, t.app->mic}) {
        EXPECT_EQ(source->status().status, SourceState::Waiting);
        EXPECT_EQ(source->status().detail, "Buffer too long for this machine's memory");
        // The fallback ring of 96,000 samples is one second of stereo at 48,000 frames a second,
        // far below the 528,000 of the shortest normal buffer.
        EXPECT_EQ(source->ring_capacity(), 96'000U);
    }
    EXPECT_EQ(state_snapshot(*t.app)["settings"]["seconds"], 4294967295U);
    persist_settings(*t.app);
    EXPECT_EQ(load_settings(t.app->config_dir).seconds, 4294967295U);

    auto refused = clip(*t.app, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Couldn't save the clip: Buffer too long for this machine's memory");
    // The refusal comes before anything is written, so not even the clips folder has been created.
    EXPECT_FALSE(std::filesystem::exists(t.clips()));

    // A length that fits records again.
    Settings fits = t.app->settings();
    fits.seconds = 7;
    ASSERT_TRUE(save_settings(*t.app, fits).ok());
    EXPECT_EQ(t.app->voice->ring_capacity(), ring_samples_for(7));
    EXPECT_EQ(t.app->mic->ring_capacity(), ring_samples_for(7));
    EXPECT_EQ(t.app->ring_seconds, 7U);
    EXPECT_NE(t.app->voice->status().detail, "Buffer too long for this machine's memory");
}

TEST(BufferLength, AnUnreachableLengthAfterAGoodOneGivesBackTheOldRings) {
    TestApp t;
    Settings settings = t.app->settings();
    settings.capture = true;
    t.app->replace_settings(settings);
    restart_capture(*t.app);
    // These rings hold 30 × 96,000 + 48,000 = 2,928,000 samples each. After the unreachable length
    // they must be gone, not kept beside the message, so the capacity falls to 96,000.
    ASSERT_EQ(t.app->voice->ring_capacity(), ring_samples_for(30));

    Settings huge = t.app->settings();
    huge.seconds = 4294967295U;
    auto snapshot = save_settings(*t.app, huge);

    // The save itself succeeds, since the file was written. That the length cannot be had is told
    // through the two source statuses in the returned snapshot.
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ((*snapshot)["voice"]["detail"], "Buffer too long for this machine's memory");
    EXPECT_EQ((*snapshot)["mic"]["detail"], "Buffer too long for this machine's memory");
    EXPECT_EQ((*snapshot)["settings"]["seconds"], 4294967295U);
    EXPECT_EQ(t.app->voice->ring_capacity(), 96'000U);
    EXPECT_EQ(t.app->mic->ring_capacity(), 96'000U);
}

TEST(SaveSettings, AMissingConfigurationFolderFailsWithTheSystemsText) {
    TestApp t;
    // With the folder gone the write has nowhere to go. The save reports the system's error
    // instead of creating the folder again, and the sound setting in memory keeps its old value.
    std::filesystem::remove_all(t.app->config_dir);
    Settings next = t.app->settings();
    next.sound = false;

    auto saved = save_settings(*t.app, next);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Couldn't save the settings: No such file or directory (os error 2)");
    EXPECT_TRUE(t.app->settings().sound);
}

}  // namespace
}  // namespace quom
