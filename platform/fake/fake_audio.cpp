/*
 * Simulates audio capture by working out, on each read, which frames the clock time since the
 * previous read would have produced. Tests store an OpenScript per kind in the backend; an open
 * records the request and, if the script lets it succeed, makes a Stream that refers back to the
 * backend. Each read with a clock copies the current script, moves the clock, then takes every
 * joined tap through capture, overrun, timing reply and delivery, in that order. Tests and streams
 * share scripts, records and counters under lock_, which is released before a callback runs or the
 * clock moves.
 */
#include "fake_audio.hpp"

#include "quom/audio_format.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace quom::fake {

namespace {

// The text an open of each kind fails with until a test scripts that kind.
std::string default_failure(AudioKind kind) {
    switch (kind) {
        case AudioKind::Microphone: return "Microphone not found";
        case AudioKind::Desktop: return "No speakers or headphones found";
        case AudioKind::App: return "Process loopback is not available";
    }
    return {};
}

}  // namespace

// Integer division makes the half cycles: frames 0 to 23 give +amplitude, 24 to 47 give
// -amplitude, and frame 48 starts over.
float fake_tone_sample(uint64_t frame, float amplitude) { return (frame / 24) % 2 == 0 ? amplitude : -amplitude; }

// Captures the tone for the clock time that passed since its previous read, for every
// tap, and hands over what each tap's script lets through, with one timing reply per tap;
// the script is read afresh on every read so a test can change pace.
class FakeAudioBackend::Stream final : public AudioStream {
public:
    // `has_taps`: false for an app none of whose processes plays on the server.
    Stream(FakeAudioBackend& backend, AudioKind kind, std::chrono::nanoseconds opened_at, bool has_taps)
        : backend_(backend), kind_(kind), opened_at_(opened_at), has_taps_(has_taps) {}

    // Balances the count that open() raised before it made this stream.
    ~Stream() override { backend_.stream_closed(); }

    // Returns false only for a scripted failure; a read that yields no audio still returns true.
    // Every path ends in notify_read, so on_read also sees failed and empty reads.
    bool read(StreamRead& read) override {
        StreamScript script;
        ManualClock* clock = nullptr;
        {
            // The script is copied so that the taps all work from one consistent version, and so
            // that its tone function later runs without the lock.
            std::lock_guard lock(backend_.lock_);
            script = backend_.scripts_[kind_].stream;
            clock = backend_.clock_;
        }
        if (clock == nullptr) {
            backend_.notify_read(kind_);
            return true;
        }
        // The clock moves before the failure check, so a failing read also uses up one period.
        clock->sleep_for(script.period);
        if (backend_.take_read_failure(kind_)) {
            backend_.notify_read(kind_);
            return false;
        }
        const std::chrono::nanoseconds now = clock->monotonic_now();
        ++reads_;
        if (!has_taps_) {
            read.live_taps = 0;
            backend_.notify_read(kind_);
            return true;
        }
        // Must precede run_tap, which indexes taps_ by id. Existing taps keep their state when the
        // script gains some; a tap dropped from the script loses its state and would join afresh
        // if it came back.
        taps_.resize(1 + script.more_taps.size());
        read.spread = script.spread;
        read.one_clock = script.one_clock;
        read.live_taps = 0;
        // Tap 0 follows the script itself and tap i + 1 follows more_taps[i], so ids stay stable
        // while the list keeps its order.
        uint64_t delivered = run_tap(0, script, now, read);
        for (size_t i = 0; i < script.more_taps.size(); ++i) {
            delivered += run_tap(static_cast<uint32_t>(i + 1), script.more_taps[i], now, read);
        }
        backend_.count_delivered(kind_, delivered);
        backend_.notify_read(kind_);
        return true;
    }

private:
    // Frames captured and not yet handed over: `count` frames from the tap's frame
    // `position` on, the first captured at timeline frame `time`, one every 1/rate frames.
    struct Run {
        int64_t position = 0;
        int64_t count = 0;
        double time = 0.0;
        double rate = 1.0;
        // Capture time of frame `at`: with position 100, time 200 and rate 0.5, frame 103 was
        // captured at 200 + 3 / 0.5 = 206. Needs a rate above zero, which holds because run_tap
        // makes no Run while stalled.
        double time_of(int64_t at) const { return time + static_cast<double>(at - position) / rate; }
    };

    struct TapState {
        bool joined = false;
        int64_t seen = 0;        // the timeline frame of the previous read
        int64_t position = 0;    // the tap's count of the frames it captured
        double next_time = 0.0;  // when the next frame is captured
        double credit = 0.0;     // frames owed at the script's rate, not yet captured
        std::deque<Run> pending;
    };

    // A spread of -1 … 1 that differs from reply to reply and tap to tap, the same every run.
    double scatter(uint32_t tap) {
        // Unsigned arithmetic wraps, so the sequence is well defined. All taps draw from this one
        // state, so the order in which they run is part of what makes the results repeatable.
        noise_ = noise_ * 6364136223846793005ULL + 1442695040888963407ULL + tap;
        // The top 53 bits fit a double exactly and give a fraction from 0 up to but not including
        // 1, which is then stretched to -1 up to but not including 1.
        return static_cast<double>(noise_ >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
    }

    // Advances one tap to `now`, adds its timing reply and any deliverable audio to `read`, and
    // returns the number of frames delivered. A tap that has not joined yet adds neither and is
    // not counted as live.
    uint64_t run_tap(uint32_t id, const StreamScript& script, std::chrono::nanoseconds now, StreamRead& read) {
        TapState& tap = taps_[id];
        const std::chrono::nanoseconds joins_at = opened_at_ + script.joins_after;
        if (now < joins_at) {
            return 0;
        }
        ++read.live_taps;
        const auto now_frame = timeline_frame(now);
        if (!tap.joined) {
            tap.joined = true;
            // Counting starts at the join, not at this read: with a period of 20 ms and
            // joins_after of 30 ms, the read 40 ms after the open captures the last 10 ms.
            tap.seen = timeline_frame(joins_at);
            tap.next_time = static_cast<double>(tap.seen);
        }
        // Capture what the clock time since the previous read holds.
        const int64_t elapsed = now_frame - tap.seen;
        tap.seen = now_frame;
        if (script.rate <= 0.0) {
            // Nothing captured: that audio is lost, and the next frame comes at its own time.
            if (script.loss_in_count) tap.position += elapsed;
            // Moving next_time up to now keeps the gap in the timeline, so frames captured after
            // the stall are not dated back into it. Dropping the credit stops a fraction from
            // before the stall from counting later.
            tap.next_time = static_cast<double>(now_frame);
            tap.credit = 0.0;
        } else {
            // The fraction of a frame carries over, so uneven rates do not drift. At rate 0.5, 5
            // elapsed frames give a credit of 2.5: 2 are captured and 0.5 stays. The next 5 bring
            // it to 3.0 and capture 3.
            tap.credit += static_cast<double>(elapsed) * script.rate;
            const auto captured = static_cast<int64_t>(std::floor(tap.credit));
            tap.credit -= static_cast<double>(captured);
            if (captured > 0) {
                // Each run keeps the rate it was captured at, so a later change of rate leaves the
                // times of waiting frames alone.
                tap.pending.push_back(Run{tap.position, captured, tap.next_time, script.rate});
                tap.position += captured;
                tap.next_time += static_cast<double>(captured) / script.rate;
            }
        }
        // An overrun loses the oldest frames; the tap's count shows it.
        if (script.buffer_frames > 0) {
            int64_t held = 0;
            for (const Run& run : tap.pending) held += run.count;
            // With 500 frames held and a limit of 480, the excess is 20 and comes off the front.
            // Whole runs go first if the excess exceeds them.
            auto excess = held - static_cast<int64_t>(script.buffer_frames);
            while (excess > 0 && !tap.pending.empty()) {
                Run& oldest = tap.pending.front();
                const int64_t lost = std::min(excess, oldest.count);
                // The time has to be updated before the position, because time_of measures from
                // the run's current position.
                oldest.time = oldest.time_of(oldest.position + lost);
                oldest.position += lost;
                oldest.count -= lost;
                excess -= lost;
                if (oldest.count == 0) tap.pending.pop_front();
            }
        }
        // The server's reply: when the frame it will capture next is captured.
        const double spread = script.spread == TimingSpread::OnlyLate ? (scatter(id) + 1.0) / 2.0 : scatter(id);
        const auto stray =
            std::chrono::nanoseconds(static_cast<int64_t>(spread * static_cast<double>(script.reply_scatter.count())) +
                                     script.reply_offset.count());
        // Pairs the tap's count after this capture with the time of the frame that will carry that
        // count. It is pushed before the held and burst checks, so a tap that delivers nothing
        // still answers.
        read.timings.push_back(TapTiming{id, tap.position,
                                         std::chrono::nanoseconds(static_cast<int64_t>(
                                             tap.next_time * 1e9 / static_cast<double>(kFramesPerSecond))) +
                                             stray});
        if (script.held) {
            return 0;
        }
        // What is old enough to be read this time.
        const std::chrono::nanoseconds wobble{script.jitter.count() * static_cast<int64_t>((reads_ * 37) % 11) / 10};
        const double ready_before =
            static_cast<double>(now_frame) - static_cast<double>(frames_in(script.latency + wobble));
        int64_t ready = 0;
        // Times rise within a run, so the scan of a run can stop at its first frame that is too
        // young.
        for (const Run& run : tap.pending) {
            for (int64_t at = run.position; at < run.position + run.count && run.time_of(at) < ready_before; ++at)
                ++ready;
        }
        // Too short a backlog stays pending and is counted again on the next read, together with
        // what is captured by then.
        if (ready == 0 || ready < static_cast<int64_t>(frames_in(script.burst))) {
            return 0;
        }
        uint64_t delivered = 0;
        // Each run is added separately because its position and rate are its own. With 500 ready
        // and runs of 300 and 400, this adds 300, then 200, and leaves 200 of the second run.
        while (!tap.pending.empty() && ready > 0) {
            Run& run = tap.pending.front();
            const int64_t count = std::min(run.count, ready);
            samples_.resize(static_cast<size_t>(count) * 2);
            for (int64_t i = 0; i < count; ++i) {
                const double time = run.time_of(run.position + i);
                // The built-in tone needs a whole frame, so the capture time is rounded: at rate
                // 2, times 10, 10.5 and 11 play tone frames 10, 11 and 11.
                const float value = script.tone
                                        ? script.tone(time)
                                        : fake_tone_sample(static_cast<uint64_t>(std::llround(time)), script.amplitude);
                samples_[static_cast<size_t>(i) * 2] = value;
                samples_[static_cast<size_t>(i) * 2 + 1] = value;
            }
            // Uses the run's position before it is advanced below, so the count belongs to the
            // first sample handed over. After an overrun it jumps past the lost frames.
            read.add(id, run.position, samples_);
            delivered += static_cast<uint64_t>(count);
            ready -= count;
            // As with an overrun, the time moves before the position that time_of relies on.
            run.time = run.time_of(run.position + count);
            run.position += count;
            run.count -= count;
            if (run.count == 0) tap.pending.pop_front();
        }
        return delivered;
    }

    // A reference, also used by the destructor, so the backend must outlive its streams.
    FakeAudioBackend& backend_;
    const AudioKind kind_;
    const std::chrono::nanoseconds opened_at_;
    const bool has_taps_;
    uint64_t reads_ = 0;                      // reads so far; drives the jitter
    uint64_t noise_ = 0x2545F4914F6CDD1DULL;  // the replies' scatter, the same every run
    std::vector<TapState> taps_;              // the first tap, then the script's further taps
    std::vector<float> samples_;              // one run's samples, reused
};

// Every kind starts out failing, so a test has to script each source it wants to open.
FakeAudioBackend::FakeAudioBackend() {
    scripts_[AudioKind::Microphone].fail_with = default_failure(AudioKind::Microphone);
    scripts_[AudioKind::Desktop].fail_with = default_failure(AudioKind::Desktop);
    scripts_[AudioKind::App].fail_with = default_failure(AudioKind::App);
}

// Keeps only a pointer, so the clock must outlive its use here.
FakeAudioBackend::FakeAudioBackend(ManualClock& clock) : FakeAudioBackend() { clock_ = &clock; }

FakeAudioBackend::~FakeAudioBackend() = default;

Result<OpenedStream> FakeAudioBackend::open_microphone(std::string_view id) {
    return open(AudioKind::Microphone, std::string(id), {}, true);
}

Result<OpenedStream> FakeAudioBackend::open_desktop() { return open(AudioKind::Desktop, {}, {}, true); }

// An app whose filter matches no owner still opens, but its stream has no taps. With owners {10,
// 20} and a filter for 20, the record lists 20 and there is a tap; with owners {10} there is none.
Result<OpenedStream> FakeAudioBackend::open_app_loopback(ProcessFilter belongs) {
    std::vector<uint32_t> accepted;
    bool told = false;
    {
        // Released before the loop because audio_stream_owners takes the same non-recursive mutex,
        // and so that the filter runs unlocked.
        std::lock_guard lock(lock_);
        told = owners_.has_value();
    }
    for (const uint32_t pid : audio_stream_owners()) {
        if (belongs(pid)) accepted.push_back(pid);
    }
    const bool has_taps = !told || !accepted.empty();
    return open(AudioKind::App, {}, std::move(accepted), has_taps);
}

Result<OpenedStream> FakeAudioBackend::open(AudioKind kind, std::string microphone_id,
                                            std::vector<uint32_t> accepted_pids, bool has_taps) {
    OpenRecord record{kind, std::move(microphone_id), std::move(accepted_pids)};
    OpenScript script;
    {
        std::lock_guard lock(lock_);
        script = scripts_[kind];
        // Also becomes the stream's opened_at, from which joins_after is measured.
        record.at = clock_ != nullptr ? clock_->monotonic_now() : std::chrono::nanoseconds{0};
        record.succeeded = !script.fail_with.has_value();
        // Failed opens are recorded too, and on_open below hears of them as well.
        opens_.push_back(record);
        if (record.succeeded) {
            ++open_streams_;
        }
    }
    Result<OpenedStream> result =
        script.fail_with ? Result<OpenedStream>(Error{*script.fail_with})
                         : Result<OpenedStream>(OpenedStream{std::make_unique<Stream>(*this, kind, record.at, has_taps),
                                                             script.device_name});
    // The script was copied earlier, so a callback that rescripts this kind affects later opens,
    // not this result.
    if (on_open) {
        on_open(record);
    }
    return result;
}

// Gives an empty list both when owners were never set and when they were set to none;
// open_app_loopback tells the two apart itself.
std::vector<uint32_t> FakeAudioBackend::audio_stream_owners() {
    std::lock_guard lock(lock_);
    return owners_.value_or(std::vector<uint32_t>{});
}

std::vector<MicDevice> FakeAudioBackend::microphones() {
    std::lock_guard lock(lock_);
    return mics_;
}

void FakeAudioBackend::set_clock(ManualClock& clock) {
    std::lock_guard lock(lock_);
    clock_ = &clock;
}

// Replaces the kind's whole entry. Streams already open pick up the new stream script on their
// next read, while fail_with matters only to later opens.
void FakeAudioBackend::set_open(AudioKind kind, OpenScript script) {
    std::lock_guard lock(lock_);
    scripts_[kind] = std::move(script);
}

// Also resets the kind's stream script to its defaults, which streams still open will then follow.
void FakeAudioBackend::fail_open(AudioKind kind, std::string text) {
    set_open(kind, OpenScript{std::move(text), {}, {}});
}

void FakeAudioBackend::succeed_open(AudioKind kind, std::string device_name, StreamScript stream) {
    set_open(kind, OpenScript{std::nullopt, std::move(device_name), std::move(stream)});
}

// One flag per kind, not per stream: whichever stream of the kind reads first takes it, and
// setting it twice before that still fails one read. Reads without a clock leave it set.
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
    // opens() locks and returns a copy, so this method must not hold lock_ itself.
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
    // Reads and clears the flag in one step under the lock, so two streams cannot both take the
    // same failure.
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
    // Called after the lock is released, so the callback may use the backend's setters and
    // getters, which lock it again.
    if (on_read) {
        on_read(kind, clock != nullptr ? clock->monotonic_now() : std::chrono::nanoseconds{0});
    }
}

}  // namespace quom::fake
