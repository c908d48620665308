#include "fake_audio.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace quom::fake {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kFrameRate = 48'000;

// Whole frames in a span of clock time, in integers so long runs stay exact.
uint64_t clock_frames(std::chrono::nanoseconds span) {
    const int64_t ns = span.count();
    if (ns <= 0) {
        return 0;
    }
    const auto whole = static_cast<uint64_t>(ns / kNanosPerSecond);
    const auto rest = static_cast<uint64_t>(ns % kNanosPerSecond);
    return whole * kFrameRate + rest * kFrameRate / kNanosPerSecond;
}

std::string default_failure(AudioKind kind) {
    switch (kind) {
        case AudioKind::Microphone: return "Microphone not found";
        case AudioKind::Desktop: return "No speakers or headphones found";
        case AudioKind::App: return "Process loopback is not available";
    }
    return {};
}

}  // namespace

float fake_tone_sample(uint64_t frame, float amplitude) { return (frame / 24) % 2 == 0 ? amplitude : -amplitude; }

// Captures the tone for the clock time that passed since its previous read, for every
// tap, and hands over what each tap's script lets through; the script is read afresh on
// every read so a test can change pace.
class FakeAudioBackend::Stream final : public AudioStream {
public:
    Stream(FakeAudioBackend& backend, AudioKind kind, std::chrono::nanoseconds opened_at)
        : backend_(backend), kind_(kind), opened_at_(opened_at) {}

    ~Stream() override { backend_.stream_closed(); }

    bool read(AudioBlock& block) override {
        StreamScript script;
        ManualClock* clock = nullptr;
        {
            std::lock_guard lock(backend_.lock_);
            script = backend_.scripts_[kind_].stream;
            clock = backend_.clock_;
        }
        if (clock == nullptr) {
            backend_.notify_read(kind_);
            return true;
        }
        clock->sleep_for(script.period);
        if (backend_.take_read_failure(kind_)) {
            backend_.notify_read(kind_);
            return false;
        }
        const std::chrono::nanoseconds now = clock->monotonic_now();
        ++reads_;
        taps_.resize(1 + script.more_taps.size());
        uint64_t delivered = run_tap(taps_[0], script, now, block);
        for (size_t i = 0; i < script.more_taps.size(); ++i) {
            delivered += run_tap(taps_[i + 1], script.more_taps[i], now, block);
        }
        backend_.count_delivered(kind_, delivered);
        backend_.notify_read(kind_);
        return true;
    }

private:
    // Frames captured and not yet handed over: `count` frames stamped from `frame` on.
    struct Run {
        int64_t frame = 0;
        int64_t count = 0;
    };

    struct TapState {
        bool joined = false;
        int64_t seen = 0;         // the timeline frame of the previous read
        int64_t captured_to = 0;  // the stamp of the next frame to capture
        double credit = 0.0;      // frames owed at the script's rate, not yet captured
        std::deque<Run> pending;
    };

    uint64_t run_tap(TapState& tap, const StreamScript& script, std::chrono::nanoseconds now, AudioBlock& block) {
        const std::chrono::nanoseconds joins_at = opened_at_ + script.joins_after;
        if (now < joins_at) {
            return 0;
        }
        const auto now_frame = static_cast<int64_t>(clock_frames(now));
        if (!tap.joined) {
            tap.joined = true;
            tap.seen = static_cast<int64_t>(clock_frames(joins_at));
            tap.captured_to = tap.seen;
        }
        // Capture what the clock time since the previous read holds.
        const int64_t elapsed = now_frame - tap.seen;
        tap.seen = now_frame;
        if (script.rate <= 0.0) {
            tap.captured_to += elapsed;  // nothing captured: a hole
        } else {
            tap.credit += static_cast<double>(elapsed) * script.rate;
            const auto captured = static_cast<int64_t>(std::floor(tap.credit));
            tap.credit -= static_cast<double>(captured);
            if (captured > 0) {
                tap.pending.push_back(Run{tap.captured_to, captured});
                tap.captured_to += captured;
            }
        }
        // An overrun loses the oldest frames.
        if (script.buffer_frames > 0) {
            int64_t held = 0;
            for (const Run& run : tap.pending) held += run.count;
            auto excess = held - static_cast<int64_t>(script.buffer_frames);
            while (excess > 0 && !tap.pending.empty()) {
                Run& oldest = tap.pending.front();
                const int64_t lost = std::min(excess, oldest.count);
                oldest.frame += lost;
                oldest.count -= lost;
                excess -= lost;
                if (oldest.count == 0) tap.pending.pop_front();
            }
        }
        if (script.held) {
            return 0;
        }
        // What is old enough to be read this time.
        const std::chrono::nanoseconds wobble{script.jitter.count() * static_cast<int64_t>((reads_ * 37) % 11) / 10};
        const int64_t ready_before = tap.captured_to - static_cast<int64_t>(clock_frames(script.latency + wobble));
        int64_t ready = 0;
        for (const Run& run : tap.pending) {
            ready += std::clamp<int64_t>(ready_before - run.frame, 0, run.count);
        }
        if (ready == 0 || ready < static_cast<int64_t>(clock_frames(script.burst))) {
            return 0;
        }
        uint64_t delivered = 0;
        while (!tap.pending.empty() && tap.pending.front().frame < ready_before) {
            Run& run = tap.pending.front();
            const int64_t count = std::min(run.count, ready_before - run.frame);
            samples_.resize(static_cast<size_t>(count) * 2);
            for (int64_t i = 0; i < count; ++i) {
                const auto frame = static_cast<uint64_t>(run.frame + i);
                const float value = script.tone ? script.tone(frame) : fake_tone_sample(frame, script.amplitude);
                samples_[static_cast<size_t>(i) * 2] = value;
                samples_[static_cast<size_t>(i) * 2 + 1] = value;
            }
            block.add(run.frame, samples_);
            delivered += static_cast<uint64_t>(count);
            run.frame += count;
            run.count -= count;
            if (run.count == 0) tap.pending.pop_front();
        }
        return delivered;
    }

    FakeAudioBackend& backend_;
    const AudioKind kind_;
    const std::chrono::nanoseconds opened_at_;
    uint64_t reads_ = 0;          // reads so far; drives the jitter
    std::vector<TapState> taps_;  // the first tap, then the script's further taps
    std::vector<float> samples_;  // one run's samples, reused
};

FakeAudioBackend::FakeAudioBackend() {
    scripts_[AudioKind::Microphone].fail_with = default_failure(AudioKind::Microphone);
    scripts_[AudioKind::Desktop].fail_with = default_failure(AudioKind::Desktop);
    scripts_[AudioKind::App].fail_with = default_failure(AudioKind::App);
}

FakeAudioBackend::FakeAudioBackend(ManualClock& clock) : FakeAudioBackend() { clock_ = &clock; }

FakeAudioBackend::~FakeAudioBackend() = default;

Result<OpenedStream> FakeAudioBackend::open_microphone(std::string_view id) {
    return open(AudioKind::Microphone, std::string(id), 0);
}

Result<OpenedStream> FakeAudioBackend::open_desktop() { return open(AudioKind::Desktop, {}, 0); }

Result<OpenedStream> FakeAudioBackend::open_app_loopback(uint32_t root_pid) {
    return open(AudioKind::App, {}, root_pid);
}

Result<OpenedStream> FakeAudioBackend::open(AudioKind kind, std::string microphone_id, uint32_t root_pid) {
    OpenRecord record{kind, std::move(microphone_id), root_pid};
    OpenScript script;
    {
        std::lock_guard lock(lock_);
        script = scripts_[kind];
        record.at = clock_ != nullptr ? clock_->monotonic_now() : std::chrono::nanoseconds{0};
        record.succeeded = !script.fail_with.has_value();
        opens_.push_back(record);
        if (record.succeeded) {
            ++open_streams_;
        }
    }
    Result<OpenedStream> result =
        script.fail_with
            ? Result<OpenedStream>(Error{*script.fail_with})
            : Result<OpenedStream>(OpenedStream{std::make_unique<Stream>(*this, kind, record.at), script.device_name});
    if (on_open) {
        on_open(record);
    }
    return result;
}

std::vector<uint32_t> FakeAudioBackend::audio_stream_owners() {
    std::lock_guard lock(lock_);
    return owners_;
}

std::vector<MicDevice> FakeAudioBackend::microphones() {
    std::lock_guard lock(lock_);
    return mics_;
}

void FakeAudioBackend::set_clock(ManualClock& clock) {
    std::lock_guard lock(lock_);
    clock_ = &clock;
}

void FakeAudioBackend::set_open(AudioKind kind, OpenScript script) {
    std::lock_guard lock(lock_);
    scripts_[kind] = std::move(script);
}

void FakeAudioBackend::fail_open(AudioKind kind, std::string text) {
    set_open(kind, OpenScript{std::move(text), {}, {}});
}

void FakeAudioBackend::succeed_open(AudioKind kind, std::string device_name, StreamScript stream) {
    set_open(kind, OpenScript{std::nullopt, std::move(device_name), std::move(stream)});
}

void FakeAudioBackend::fail_next_read(AudioKind kind) {
    std::lock_guard lock(lock_);
    fail_next_read_[kind] = true;
}

void FakeAudioBackend::set_stream_owners(std::vector<uint32_t> pids) {
    std::lock_guard lock(lock_);
    owners_ = std::move(pids);
}

void FakeAudioBackend::set_microphones(std::vector<MicDevice> mics) {
    std::lock_guard lock(lock_);
    mics_ = std::move(mics);
}

std::vector<OpenRecord> FakeAudioBackend::opens() const {
    std::lock_guard lock(lock_);
    return opens_;
}

std::vector<OpenRecord> FakeAudioBackend::opens_of(AudioKind kind) const {
    std::vector<OpenRecord> matching;
    for (const OpenRecord& record : opens()) {
        if (record.kind == kind) {
            matching.push_back(record);
        }
    }
    return matching;
}

int FakeAudioBackend::open_streams() const {
    std::lock_guard lock(lock_);
    return open_streams_;
}

uint64_t FakeAudioBackend::frames_delivered(AudioKind kind) const {
    std::lock_guard lock(lock_);
    const auto found = delivered_.find(kind);
    return found == delivered_.end() ? 0 : found->second;
}

bool FakeAudioBackend::take_read_failure(AudioKind kind) {
    std::lock_guard lock(lock_);
    return std::exchange(fail_next_read_[kind], false);
}

void FakeAudioBackend::stream_closed() {
    std::lock_guard lock(lock_);
    --open_streams_;
}

void FakeAudioBackend::count_delivered(AudioKind kind, uint64_t frames) {
    std::lock_guard lock(lock_);
    delivered_[kind] += frames;
}

void FakeAudioBackend::notify_read(AudioKind kind) {
    ManualClock* clock = nullptr;
    {
        std::lock_guard lock(lock_);
        clock = clock_;
    }
    if (on_read) {
        on_read(kind, clock != nullptr ? clock->monotonic_now() : std::chrono::nanoseconds{0});
    }
}

}  // namespace quom::fake
