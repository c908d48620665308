#include "quom/app.hpp"

#include "quom/actions.hpp"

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
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "seconds", "voice", "mic", "hotkey_errors"}));
    EXPECT_EQ(snapshot["settings"], settings_to_json(t.app->settings()));
    EXPECT_EQ(snapshot["voice"], Json::parse(R"({"status":"waiting","detail":"Waiting for Discord to open"})"));
    EXPECT_EQ(snapshot["mic"], Json::parse(R"({"status":"off","detail":""})"));
    ASSERT_TRUE(snapshot["hotkey_errors"].is_array());
    EXPECT_TRUE(snapshot["hotkey_errors"].empty());
}

TEST(StateSnapshot, EffectiveSecondsAreAtLeastFive) {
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
    EXPECT_EQ(t.app->ring_seconds, 30U);
    EXPECT_EQ(t.app->voice->ring_capacity(), 30 * kSamplesPerSecond);
}

TEST(SaveSettings, OnlyToastChangedNeitherRestartsNorReregisters) {
    TestApp t;
    t.app->voice->set_status(SourceState::Live, "kept");
    uint64_t generation = t.app->capture_generation.load();
    Settings next = t.app->settings();
    next.toast = false;
    Json snapshot = save_settings(*t.app, next);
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
    Json snapshot = save_settings(*t.app, next);
    EXPECT_GT(t.app->capture_generation.load(), generation);
    EXPECT_EQ(snapshot["seconds"], 60);
}

TEST(SaveSettings, ReorderedHotkeysCountAsChangedAndRegisterAgain) {
    TestApp t;
    Settings next = t.app->settings();
    std::swap(next.hotkeys[0], next.hotkeys[2]);
    save_settings(*t.app, next);
    EXPECT_EQ(t.shortcuts.registered().size(), 3U);
    EXPECT_TRUE(state_snapshot(*t.app)["hotkey_errors"].empty());
}

TEST(SaveSettings, NewFolderIsCreatedAndAllowed) {
    TestApp t;
    Settings next = t.app->settings();
    next.folder = (t.dir.path() / "elsewhere" / "deeper").string();
    save_settings(*t.app, next);
    EXPECT_TRUE(std::filesystem::is_directory(next.folder));
    ASSERT_EQ(t.shell.allowed_folders().size(), 1U);
    EXPECT_EQ(t.shell.allowed_folders()[0], std::filesystem::path(next.folder));
    EXPECT_EQ(t.app->clips_folder(), std::filesystem::path(next.folder));
}

TEST(SaveSettings, FolderThatCannotBeCreatedIsStillStored) {
    TestApp t;
    ASSERT_TRUE(write_file_atomic(t.dir.path() / "plain-file", "x").ok());
    Settings next = t.app->settings();
    next.folder = (t.dir.path() / "plain-file" / "clips").string();
    Json snapshot = save_settings(*t.app, next);
    EXPECT_EQ(snapshot["settings"]["folder"], next.folder);
    EXPECT_EQ(load_settings(t.app->config_dir).folder, next.folder);
}

}  // namespace
}  // namespace quom
