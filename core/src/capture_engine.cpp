#include "quom/capture_engine.hpp"

#include "quom/app_label.hpp"
#include "quom/discovery.hpp"
#include "quom/ring.hpp"
#include "quom/tap_timeline.hpp"
#include "quom/settings.hpp"
#include "quom/thread_name.hpp"
#include "quom/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// The track is padded with silence up to 20 ms before now: audio that arrives later
// than that is mixed into its own padded slot.
constexpr auto kPadBehindFrames = static_cast<int64_t>(frames_in(20ms));
// A piece stamped more than 2 s ahead of now is no audio of this world.
constexpr auto kFutureLimitFrames = static_cast<int64_t>(frames_in(2s));
// Rings left more than a second behind now (capture was paused) are moved up to now.
constexpr auto kResumeGapFrames = static_cast<int64_t>(frames_in(1s));
constexpr auto kRetryAfter = 1500ms;
constexpr auto kWaitStep = 20ms;
constexpr auto kAppCheckEvery = 2s;

constexpr std::string_view kDeviceChanged = "Audio device changed, reconnecting";
constexpr std::string_view kNoVoiceApp = "No voice app chosen";

// An open stream and what the status says while it is live.
struct LiveStream {
    std::unique_ptr<AudioStream> stream;
    std::string detail;
    // The app's instances recorded (process id and identity), watched while the stream is
    // open: a new process with the same id has another identity, and a gone one has none.
    std::vector<std::pair<uint32_t, std::optional<uint64_t>>> instances;
    StreamPlacer placer;  // where each tap's audio lands on the timeline
};

Result<LiveStream> open_source(const CaptureThreadConfig& config) {
    AudioBackend& audio = config.platform.audio;
    if (config.kind == CaptureKind::Mic) {
        Result<OpenedStream> opened = audio.open_microphone(config.name);
        if (!opened) {
            return opened.pass_error();
        }
        return LiveStream{std::move(opened->stream), std::move(opened->device_name), {}, {}};
    }
    if (config.name == kDesktopApp) {
        Result<OpenedStream> opened = audio.open_desktop();
        if (!opened) {
            return opened.pass_error();
        }
        return LiveStream{std::move(opened->stream), "Desktop audio · " + opened->device_name, {}, {}};
    }
    // No app chosen (an empty `app` in settings.json): there is nothing to wait for.
    if (config.name.empty()) {
        return Error{std::string(kNoVoiceApp)};
    }
    // Every instance of the app that this user runs, with everything it starts; another
    // user's copy of the same program is not ours to record.
    const std::vector<ProcessEntry> instances = app_instances(config.platform.processes.snapshot(), config.name);
    if (instances.empty()) {
        return Error{"Waiting for " + app_label(config.name) + " to open"};
    }
    LiveStream live;
    for (const ProcessEntry& instance : instances) {
        live.instances.emplace_back(instance.pid, config.platform.processes.identity(instance.pid));
    }
    ProcessList& processes = config.platform.processes;
    const std::string name = config.name;
    Result<OpenedStream> opened =
        audio.open_app_loopback([&processes, name](uint32_t pid) { return belongs_to_app(processes, pid, name); });
    if (!opened) {
        return opened.pass_error();
    }
    live.stream = std::move(opened->stream);
    live.detail = app_label(config.name);
    return live;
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
        bool playing = true;  // the status says live
        while (current()) {
            read_.clear();
            const bool read_ok = live.stream->read(read_);
            take_read(live.placer);
            align();
            if (!read_ok) {
                live.stream.reset();
                publish(SourceState::Waiting, kDeviceChanged);
                return;
            }
            if (live.instances.empty()) {
                continue;
            }
            // An app is live while at least one of its streams is recorded.
            if (playing != (read_.live_taps > 0)) {
                playing = read_.live_taps > 0;
                const std::string detail = playing ? live.detail : "Waiting for " + live.detail + " to play";
                if (!publish(playing ? SourceState::Live : SourceState::Waiting, detail)) return;
            }
            const auto now = clock_.monotonic_now();
            if (now - last_app_check <= kAppCheckEvery) {
                continue;
            }
            last_app_check = now;
            // The instances looked up one by one, not the whole table: the app is closed
            // once none of them runs any more.
            const bool any_left = std::any_of(live.instances.begin(), live.instances.end(), [&](const auto& instance) {
                const std::optional<uint64_t> identity = config_.platform.processes.identity(instance.first);
                return identity && identity == instance.second;
            });
            if (!any_left) {
                live.stream.reset();
                publish(SourceState::Waiting, app_label(config_.name) + " closed");
                return;
            }
        }
    }

    // Places a read's audio on the timeline and mixes it in, all but what lands far in the future.
    void take_read(StreamPlacer& placer) {
        const int64_t now = timeline_frame(clock_.monotonic_now());
        placed_.clear();
        placer.place(read_, now, placed_);
        for (const PlacementEvent& event : placer.take_events()) log(event);
        // The meter shows the audio as it comes, also while its place waits for replies.
        if (!read_.pieces.empty()) source_.raise_level(peak_of(read_.samples));
        if (!placed_.pieces.empty()) source_.mix(placed_, now + kFutureLimitFrames);
    }

    // Each discontinuity of a track is told once, with its size.
    void log(const PlacementEvent& event) const {
        const char* track = config_.kind == CaptureKind::Voice ? "voice" : "mic";
        const double ms = static_cast<double>(event.frames) / 48.0;
        switch (event.kind) {
            case PlacementEvent::Kind::Gap:
                std::fprintf(stderr, "quom: %s track: %.1f ms of audio lost (%lld frames of silence)\n", track, ms,
                             static_cast<long long>(event.frames));
                break;
            case PlacementEvent::Kind::Resampling:
                std::fprintf(stderr, "quom: %s track: its device runs %+.0f ppm off the clock; steering it\n", track,
                             (event.ratio - 1.0) * 1e6);
                break;
        }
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
    StreamRead read_;    // one read's audio as the server gave it, reused
    AudioBlock placed_;  // the same audio placed on the timeline, reused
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
        app.voice->reset_ring(ring_samples_for(seconds));
        app.mic->reset_ring(ring_samples_for(seconds));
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

size_t ring_samples_for(uint32_t seconds) { return size_t{seconds} * kSamplesPerSecond + kRingHeadroomSamples; }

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
