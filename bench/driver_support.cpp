/*
 * Runs the capture engine inside a benchmark process. Settings and platform services are built as
 * locals, capture is started, both tracks are polled until live, and then the caller's measurement
 * runs. Success and timeout share one teardown, which waits for the threads before the state they
 * use is destroyed. Small helpers read the wall clock, a whole file and a source's status.
 */
#include "driver_support.hpp"

#include "fake_platform.hpp"
#include "proc_process_list.hpp"
#include "pulse_audio_backend.hpp"
#include "quom/system_clock.hpp"

#include "quom/capture_engine.hpp"

#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace quom::bench {
namespace {

using namespace std::chrono_literals;

struct RealPlatform {
    SystemClock clock;
    fake::RecordingShell shell;
    fake::FakeShortcutService shortcuts;
    fake::RecordingClipboard clipboard;
    fake::RecordingFileManager file_manager;
    fake::RecordingUrlOpener url_opener;
    linux_platform::PulseAudioBackend audio;
    linux_platform::ProcProcessList processes;
    fake::ThreadTaskRunner tasks;

    Platform platform() {
        return Platform{clock, shell, shortcuts, clipboard, file_manager, url_opener, audio, processes, tasks};
    }
};

bool both_live(const App& app, std::chrono::seconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    // The two statuses are read one after the other, not at one instant. A patience of zero gives
    // false without reading either.
    while (std::chrono::steady_clock::now() < give_up) {
        if (app.voice->status().status == SourceState::Live && app.mic->status().status == SourceState::Live)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

int64_t wall_clock_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Widened before the multiplication, so the product is 64-bit whatever the width of time_t: 2
    // s and 5 ns give 2,000,000,005.
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives an empty string, not nullopt.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string status_text(const CaptureSource& source) {
    auto status = source.status();
    return std::string(source_state_text(status.status)) + " (" + status.detail + ")";
}

int with_live_engine(const char* tool, const std::string& app_name, const std::string& mic,
                     const std::filesystem::path& clips_dir, const std::function<int(App&)>& measure,
                     uint32_t buffer_seconds) {
    // Declared before app, so it is destroyed after it.
    RealPlatform real;
    Settings settings;
    settings.app = app_name;
    settings.mic = mic;
    settings.seconds = buffer_seconds;
    settings.capture = true;
    settings.folder = clips_dir.string();
    App app(clips_dir, settings, real.platform());

    restart_capture(app);
    int result = 0;
    if (!both_live(app, 15s)) {
        std::fprintf(stderr, "%s: not live: voice %s, mic %s\n", tool, status_text(*app.voice).c_str(),
                     status_text(*app.mic).c_str());
        result = 1;
    } else {
        result = measure(app);
    }
    stop_capture(app);
    // Clips run on the task runner, which stop_capture does not wait for.
    app.wait_for_clip_threads();
    return result;
}

}  // namespace quom::bench
