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
// The track is padded with silence up to 20 ms before now: audio that arrives later
// than that is mixed into its own padded slot.
constexpr int64_t kPadBehindFrames = 960;
// A piece stamped more than 2 s ahead of now is no audio of this world.
constexpr int64_t kFutureLimitFrames = 96'000;
// Rings left more than a second behind now (capture was paused) are moved up to now.
constexpr int64_t kResumeGapFrames = 48'000;
constexpr auto kRetryAfter = 1500ms;
constexpr auto kWaitStep = 20ms;
constexpr auto kAppCheckEvery = 2s;

constexpr std::string_view kDeviceChanged = "Audio device changed, reconnecting";

// An open stream and what the status says while it is live.
struct LiveStream {
    std::unique_ptr<AudioStream> stream;
    std::string detail;
    std::optional<uint32_t> root_pid;       // the app process recorded, watched while live
    std::optional<uint64_t> root_identity;  // tells that process from a later one with its id
};

Result<LiveStream> open_source(const CaptureThreadConfig& config) {
    AudioBackend& audio = config.platform.audio;
    if (config.kind == CaptureKind::Mic) {
        Result<OpenedStream> opened = audio.open_microphone(config.name);
        if (!opened) {
            return opened.pass_error();
        }
        return LiveStream{std::move(opened->stream), std::move(opened->device_name), std::nullopt, std::nullopt};
    }
    if (config.name == kDesktopApp) {
        Result<OpenedStream> opened = audio.open_desktop();
        if (!opened) {
            return opened.pass_error();
        }
        return LiveStream{std::move(opened->stream), "Desktop audio · " + opened->device_name, std::nullopt,
                          std::nullopt};
    }
    const std::optional<ProcessEntry> root = app_root_process(config.platform.processes.snapshot(), config.name);
    if (!root) {
        return Error{"Waiting for " + app_label(config.name) + " to open"};
    }
    const std::optional<uint64_t> identity = config.platform.processes.identity(root->pid);
    Result<OpenedStream> opened = audio.open_app_loopback(root->pid);
    if (!opened) {
        return opened.pass_error();
    }
    return LiveStream{std::move(opened->stream), app_label(config.name), root->pid, identity};
}

// The largest absolute sample value, NaN ignored, at most 1.0.
float peak_of(std::span<const float> samples) {
    float peak = 0.0F;
    for (const float sample : samples) {
        const float magnitude = std::fabs(sample);
        if (magnitude > peak) {  // false for NaN
            peak = magnitude;
        }
    }
    return std::min(peak, 1.0F);
}

// One capture thread's life: every piece goes into the ring at its own timeline frame,
// whatever reconnections happen in between.
class CaptureThread {
public:
    explicit CaptureThread(const CaptureThreadConfig& config)
        : config_(config), clock_(config.platform.clock), source_(*config.source) {}

    CaptureThreadSummary run() {
        last_aligned_ = clock_.monotonic_now();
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
                break;  // the stream closes as `opened` goes
            }
            record(*opened);
        }
        return CaptureThreadSummary{last_aligned_, source_.end_frame()};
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
        while (current()) {
            block_.clear();
            const bool read_ok = live.stream->read(block_);
            take_block();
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
            // The one process looked up, not the whole table: a new process with the same
            // id has another identity, and a gone one has none.
            const std::optional<uint64_t> identity = config_.platform.processes.identity(*live.root_pid);
            if (!identity || identity != live.root_identity) {
                live.stream.reset();
                publish(SourceState::Waiting, app_label(config_.name) + " closed");
                return;
            }
        }
    }

    // Mixes a read's pieces in at their frames, all but those stamped far in the future.
    void take_block() {
        if (block_.pieces.empty()) {
            return;
        }
        const int64_t now = timeline_frame(clock_.monotonic_now());
        float peak = 0.0F;
        for (const AudioPiece& piece : block_.pieces) {
            if (piece.frame <= now + kFutureLimitFrames) {
                peak = std::max(peak, peak_of(block_.samples_of(piece)));
            }
        }
        source_.raise_level(peak);
        source_.mix(block_, now + kFutureLimitFrames);
    }

    // Pads with silence up to 20 ms before now, so both tracks reach the present whatever
    // their devices deliver.
    void align() {
        last_aligned_ = clock_.monotonic_now();
        source_.pad_to(timeline_frame(last_aligned_) - kPadBehindFrames);
    }

    const CaptureThreadConfig& config_;
    Clock& clock_;
    CaptureSource& source_;
    std::chrono::nanoseconds last_aligned_{0};
    AudioBlock block_;  // one read's audio, reused
};

void start_capture_thread(App& app, CaptureKind kind, std::string name, const std::shared_ptr<CaptureSource>& source,
                          uint64_t generation) {
    const CaptureThreadConfig config{kind,       std::move(name),  source,      app.capture_generation,
                                     generation, app.restart_lock, app.platform};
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
    } catch (const std::exception&) {  // std::bad_alloc, std::length_error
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

int64_t timeline_frame(std::chrono::nanoseconds instant) { return static_cast<int64_t>(frames_in(instant)); }

CaptureThreadSummary run_capture_thread(const CaptureThreadConfig& config) { return CaptureThread(config).run(); }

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
        app.voice->set_status(SourceState::Waiting, std::string(kBufferTooLong));
        app.mic->set_status(SourceState::Waiting, std::string(kBufferTooLong));
        return;
    }
    // The rings are there now: the capture threads tell how recording goes from here.
    for (const auto& source : {app.voice, app.mic}) {
        if (source->status().detail == kBufferTooLong) source->set_status(SourceState::Waiting, "");
    }
    CaptureSource::continue_both_at(
        *app.voice, *app.mic, timeline_frame(app.platform.clock.monotonic_now()) - kPadBehindFrames, kResumeGapFrames);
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
