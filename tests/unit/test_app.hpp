#pragma once

// A core state wired to deterministic fakes in a throw-away folder.

#include "fake_audio.hpp"
#include "fake_platform.hpp"
#include "quom/app.hpp"
#include "quom/capture_engine.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace quom::test {

// Capture starts paused so no capture thread runs unless a test starts one.
inline Settings quiet_settings(const std::filesystem::path& clips_folder) {
    Settings settings;
    settings.capture = false;
    settings.folder = clips_folder.string();
    return settings;
}

// The clock is the manual one unless a test needs another (a frozen one, say); with the
// manual clock the fake audio moves time with it.
template <class ClockType = fake::ManualClock>
struct BasicTestApp {
    explicit BasicTestApp(std::optional<Settings> settings = std::nullopt)
        : app(std::make_unique<App>(dir.path() / "config", settings ? *settings : quiet_settings(dir.path() / "clips"),
                                    Platform{clock, shell, shortcuts, clipboard, file_manager, url_opener, audio,
                                             processes, tasks, tokens})) {
        if constexpr (std::is_same_v<ClockType, fake::ManualClock>) audio.set_clock(clock);
        std::filesystem::create_directories(app->config_dir);
    }

    ~BasicTestApp() {
        app->wait_for_clip_threads();
        // Stop any capture thread a test started before the state goes away.
        stop_capture(*app);
    }

    // Sized rings and "live" sources, as after a capture start, without capture threads.
    void pretend_recording() {
        size_t capacity = size_t{app->effective_buffer_seconds()} * kSamplesPerSecond;
        for (const auto& source : {app->voice, app->mic}) {
            source->reset_ring(capacity);
            source->set_status(SourceState::Live, "test");
        }
    }

    // Replaces the settings with an edited copy, as a settings change would.
    void change(const std::function<void(Settings&)>& edit) {
        Settings next = app->settings();
        edit(next);
        app->replace_settings(next);
    }

    std::filesystem::path settings_path() const { return app->config_dir / "settings.json"; }
    std::filesystem::path clips() const { return app->clips_folder(); }

    TempDir dir;
    ClockType clock;
    fake::RecordingShell shell;
    fake::FakeShortcutService shortcuts;
    fake::RecordingClipboard clipboard;
    fake::RecordingFileManager file_manager;
    fake::RecordingUrlOpener url_opener;
    fake::FakeAudioBackend audio;
    fake::TableProcessList processes;
    fake::ThreadTaskRunner tasks;
    fake::MemoryTokenStore tokens;
    std::unique_ptr<App> app;
};

using TestApp = BasicTestApp<>;

}  // namespace quom::test
