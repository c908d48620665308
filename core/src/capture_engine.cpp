#include "quom/capture_engine.hpp"

#include "quom/app_label.hpp"
#include "quom/discovery.hpp"
#include "quom/ring.hpp"
#include "quom/settings.hpp"
#include "quom/thread_name.hpp"
#include "quom/wav.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quom {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// A track more than 20 ms behind the clock is padded with silence.
constexpr uint64_t kPadAfterFrames = 960;
// A block that would put the track more than 0.1 s ahead of the clock is dropped.
constexpr uint64_t kAheadLimitFrames = 4'800;
constexpr auto kRetryAfter = 1500ms;
constexpr auto kWaitStep = 20ms;
constexpr auto kAppCheckEvery = 2s;

constexpr std::string_view kDeviceChanged = "Audio device changed, reconnecting";

// An open stream and what the status says while it is live.
struct LiveStream {
    std::unique_ptr<AudioStream> stream;
    std::string detail;
    std::optional<uint32_t> root_pid;   // the app process recorded, watched while live
};

Result<LiveStream> open_source(const CaptureThreadConfig& config) {
    AudioBackend& audio = config.platform.audio;
    if (config.kind == CaptureKind::Mic) {
        Result<OpenedStream> opened = audio.open_microphone(config.name);
        if (!opened) {
            return opened.pass_error();
        }
        return LiveStream{std::move(opened->stream), std::move(opened->device_name), std::nullopt};
    }
    if (config.name == kDesktopApp) {
        Result<OpenedStream> opened = audio.open_desktop();
        if (!opened) {
            return opened.pass_error();
        }
        return LiveStream{std::move(opened->stream), "Desktop audio · " + opened->device_name, std::nullopt};
    }
    const std::optional<ProcessEntry> root = app_root_process(config.platform.processes.snapshot(), config.name);
    if (!root) {
        return Error{"Waiting for " + app_label(config.name) + " to open"};
    }
    Result<OpenedStream> opened = audio.open_app_loopback(root->pid);
    if (!opened) {
        return opened.pass_error();
    }
    return LiveStream{std::move(opened->stream), app_label(config.name), root->pid};
}

// The largest absolute sample value, NaN ignored, at most 1.0.
float peak_of(std::span<const float> samples) {
    float peak = 0.0F;
    for (const float sample : samples) {
        const float magnitude = std::fabs(sample);
        if (magnitude > peak) {   // false for NaN
            peak = magnitude;
        }
    }
    return std::min(peak, 1.0F);
}

bool process_running(const std::vector<ProcessEntry>& processes, uint32_t pid) {
    return std::any_of(processes.begin(), processes.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
}

// One capture thread's life: t0 and the frame count survive every reconnection.
class CaptureThread {
public:
    explicit CaptureThread(const CaptureThreadConfig& config)
        : config_(config), clock_(config.platform.clock), source_(*config.source) {}

    CaptureThreadSummary run() {
        started_ = clock_.monotonic_now();
        last_aligned_ = started_;
        while (current()) {
            Result<LiveStream> opened = open_source(config_);
            if (!opened) {
                if (!publish(SourceState::Waiting, opened.error())) {
                    break;
                }
                wait_before_retry();
                continue;
            }
            if (!publish(SourceState::Live, opened->detail)) {
                break;   // the stream closes as `opened` goes
            }
            record(*opened);
        }
        return CaptureThreadSummary{started_, last_aligned_, written_};
    }

private:
    bool current() const { return config_.generation.load() == config_.start_generation; }

    // Sets the status unless a newer start has taken over the source.
    bool publish(SourceState status, std::string_view detail) {
        std::lock_guard lock(config_.restart_lock);
        if (!current()) {
            return false;
        }
        source_.set_status(status, std::string(detail));
        return true;
    }

    // Keeps the track on the wall clock while there is nothing to record.
    void wait_before_retry() {
        const auto deadline = clock_.monotonic_now() + kRetryAfter;
        while (current() && clock_.monotonic_now() < deadline) {
            clock_.sleep_for(kWaitStep);
            align();
        }
    }

    // Records until the stream fails, the app closes or the generation changes.
    void record(LiveStream& live) {
        auto last_app_check = clock_.monotonic_now();
        std::vector<float> samples;   // one read's audio, reused
        while (current()) {
            samples.clear();
            const bool read_ok = live.stream->read(samples);
            take_block(samples);
            align();
            if (!read_ok) {
                live.stream.reset();
                publish(SourceState::Waiting, kDeviceChanged);
                return;
            }
            if (!live.root_pid) {
                continue;
            }
            const auto now = clock_.monotonic_now();
            if (now - last_app_check <= kAppCheckEvery) {
                continue;
            }
            last_app_check = now;
            if (!process_running(config_.platform.processes.snapshot(), *live.root_pid)) {
                live.stream.reset();
                publish(SourceState::Waiting, app_label(config_.name) + " closed");
                return;
            }
        }
    }

    // Stores a block unless the device has run more than 0.1 s ahead of the clock.
    void take_block(std::span<const float> samples) {
        if (samples.empty()) {
            return;
        }
        source_.raise_level(peak_of(samples));
        const uint64_t frames = samples.size() / 2;
        const uint64_t expected = frames_in(clock_.monotonic_now() - started_);
        if (written_ + frames > expected + kAheadLimitFrames) {
            return;
        }
        source_.write(samples.first(frames * 2));
        written_ += frames;
    }

    // Pad with silence so both tracks stay on the wall clock whatever their devices deliver.
    void align() {
        last_aligned_ = clock_.monotonic_now();
        const uint64_t expected = frames_in(last_aligned_ - started_);
        if (written_ + kPadAfterFrames >= expected) {
            return;
        }
        // The ring keeps at most one whole ring of it.
        source_.write_silence(static_cast<size_t>((expected - written_) * 2));
        written_ = expected;
    }

    const CaptureThreadConfig& config_;
    Clock& clock_;
    CaptureSource& source_;
    std::chrono::nanoseconds started_{0};
    std::chrono::nanoseconds last_aligned_{0};
    uint64_t written_ = 0;
};

void start_capture_thread(App& app, CaptureKind kind, std::string name, const std::shared_ptr<CaptureSource>& source,
                          uint64_t generation) {
    const CaptureThreadConfig config{kind, std::move(name), source, app.capture_generation, generation,
                                     app.restart_lock, app.platform};
    RunningThreads& running = app.capture_threads;
    running.started();
    try {
        // capture-voice / capture-mic: fills one track's ring until the generation changes.
        std::thread capture([config, &running] {
            set_current_thread_name(config.kind == CaptureKind::Voice ? "capture-voice" : "capture-mic");
            run_capture_thread(config);
            running.finished();
        });
        capture.detach();
    } catch (const std::system_error& error) {
        running.finished();
        source->set_status(SourceState::Waiting, std::string("Capture could not start: ") + error.what());
    }
}

// Gives both rings room for `seconds`; false when that much memory cannot be had or a
// track that long could not be saved. Both rings then fall back to their smallest size,
// so a failed attempt holds no memory. Under the restart lock.
bool size_rings(App& app, uint32_t seconds) {
    const size_t samples = size_t{seconds} * kSamplesPerSecond;
    try {
        if (samples > kMaxTrackSamples) throw std::length_error("longer than a track file");
        app.voice->reset_ring(samples);
        app.mic->reset_ring(samples);
        app.ring_seconds = seconds;
        return true;
    } catch (const std::exception&) {   // std::bad_alloc, std::length_error
        app.voice->reset_ring(kSamplesPerSecond);
        app.mic->reset_ring(kSamplesPerSecond);
        app.ring_seconds = 0;
        return false;
    }
}

}  // namespace

uint64_t frames_in(std::chrono::nanoseconds span) {
    const int64_t ns = span.count();
    if (ns <= 0) {
        return 0;
    }
    // Whole seconds and the rest apart, so the product never overflows.
    const auto whole = static_cast<uint64_t>(ns / kNanosPerSecond);
    const auto rest = static_cast<uint64_t>(ns % kNanosPerSecond);
    return whole * kFramesPerSecond + rest * kFramesPerSecond / kNanosPerSecond;
}

CaptureThreadSummary run_capture_thread(const CaptureThreadConfig& config) {
    return CaptureThread(config).run();
}

void restart_capture(App& app) {
    const Settings settings = app.settings();
    if (!settings.capture) {
        // The rings keep their contents for when capture resumes.
        std::lock_guard lock(app.restart_lock);
        app.capture_generation.fetch_add(1);
        app.voice->set_status(SourceState::Off, "");
        app.mic->set_status(SourceState::Off, "");
        return;
    }
    const uint32_t seconds = effective_buffer_seconds(settings.seconds);
    std::lock_guard lock(app.restart_lock);
    const uint64_t generation = app.capture_generation.fetch_add(1) + 1;
    if (seconds != app.ring_seconds && !size_rings(app, seconds)) {
        app.voice->set_status("waiting", std::string(kBufferTooLong));
        app.mic->set_status("waiting", std::string(kBufferTooLong));
        return;
    }
    // The rings are there now: the capture threads tell how recording goes from here.
    for (const auto& source : {app.voice, app.mic}) {
        if (source->status().detail == kBufferTooLong) source->set_status("waiting", "");
    }
    start_capture_thread(app, CaptureKind::Voice, settings.app, app.voice, generation);
    start_capture_thread(app, CaptureKind::Mic, settings.mic, app.mic, generation);
}

void stop_capture(App& app) {
    {
        std::lock_guard lock(app.restart_lock);
        app.capture_generation.fetch_add(1);
    }
    app.capture_threads.wait_until_none();
}

}  // namespace quom
