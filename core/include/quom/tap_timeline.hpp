#pragma once

// Where one tap's audio lands on the timeline both tracks share.
//
// A recording is first a faithful copy: within a tap, frame k+1 lands right after frame k.
// The server's timing replies decide where a tap starts and how a device on another clock
// is steered; they never decide where the next piece lands. A tap moves on the timeline
// only at a discontinuity: its start, audio after a silence (a paused app), audio the
// server lost (a jump in the tap's frame count), and then only by the size of that
// discontinuity.
//
// Not thread-safe: the capture thread that reads the stream owns it.

#include "quom/audio_block.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quom {

// Something that moved a tap's audio, for the log and for tests.
struct PlacementEvent {
    enum class Kind {
        Gap,         // silence where the server lost audio (or the app was silent)
        Resampling,  // the tap's clock differs from the timeline's: steered from here on
    };
    Kind kind = Kind::Gap;
    uint32_t tap = 0;
    int64_t frame = 0;   // the timeline frame where it happened
    int64_t frames = 0;  // the length of the gap
    double ratio = 1.0;  // Resampling: the ratio it began with
};

class SteeredResampler;  // tap_timeline.cpp

class TapTimeline {
public:
    // `steerable`: the tap's device may run on a clock of its own (then a stretch of
    // digital silence is also watched, as a stopped app's stream may keep less than real
    // time through it).
    explicit TapTimeline(TimingSpread spread, uint32_t tap = 0, bool steerable = true);
    ~TapTimeline();
    TapTimeline(TapTimeline&&) noexcept;
    TapTimeline& operator=(TapTimeline&&) noexcept;

    // One timing reply: the tap's frame `position` was captured at timeline frame `captured`.
    void add_timing(int64_t position, double captured);

    // The tap's audio from its frame `position`; `now` is the timeline frame now. What can
    // be placed goes into `out` at its timeline frames; audio waits while the tap's start
    // (or its return after a silence) is not yet known from replies.
    void add_audio(int64_t position, std::span<const float> samples, int64_t now, AudioBlock& out);

    // Places audio that waited for replies once they have come (or it waited too long).
    void settle(int64_t now, AudioBlock& out);

    // What moved the tap since the last call.
    std::vector<PlacementEvent> take_events();

    bool anchored() const { return anchored_; }
    bool resampling() const { return resampler_ != nullptr; }
    // Output frames per input frame: 1 while the tap passes through untouched.
    double ratio() const { return ratio_; }

private:
    struct Bucket {
        double position = 0.0;  // where the replies of this stretch were taken
        double offset = 0.0;    // captured − position, their typical value
    };

    double level_of(std::vector<double> offsets) const;
    // The tap, once placed, gives digital silence: its replies are left out, as a stopped
    // app's stream may keep less than real time.
    bool in_silence() const;
    double placed(double position) const;
    double step_band() const;
    void decide_start(int64_t now, AudioBlock& out);
    // Puts silence before the tap's next frame, and moves what was learned of its clock with it.
    void move_by(int64_t frames, bool shift_current_stretch = true);
    void note_reply(int64_t position, double offset);
    // The replies stepped by `offset` frames while the audio stayed continuous: later
    // replies are read less that step.
    void rebase(double offset);
    void close_bucket();
    void steer();
    void start_resampling();
    void place_run(int64_t position, std::span<const float> samples, AudioBlock& out);
    void emit(std::span<const float> samples, AudioBlock& out);

    TimingSpread spread_;
    uint32_t tap_;
    bool steerable_;

    bool anchored_ = false;
    bool holding_ = true;        // audio waits for replies
    int64_t hold_after_ = -1;    // only replies for frames past this one count while holding
    std::vector<double> fresh_;  // offsets of the replies gathered while holding
    std::vector<float> held_;    // the audio waiting, consecutive frames
    int64_t held_position_ = 0;  // the tap frame of its first sample
    int64_t last_reply_position_ = -1;
    int64_t last_audio_now_ = 0;          // the timeline frame when audio last came
    std::optional<int64_t> zeros_since_;  // when the tap's digital silence began, while it lasts

    int64_t in_next_ = 0;   // the tap frame expected next
    int64_t out_next_ = 0;  // the timeline frame where the next placed frame lands
    int64_t discard_ = 0;   // resampled frames still to pass over (they repeat frames already placed)

    double reply_bias_ = 0.0;       // steps of the replies that moved no audio
    std::vector<double> settling_;  // residuals since a step, until they tell its size
    double settled_level_ = 0.0;    // the replies' level before that step
    std::deque<double> recent_;     // residuals of the newest replies against the placement
    std::vector<double> bucket_offsets_;
    std::vector<double> bucket_positions_;
    std::deque<Bucket> buckets_;
    double ratio_ = 1.0;
    std::unique_ptr<SteeredResampler> resampler_;
    std::vector<float> history_;  // the newest input frames, to start a resampler mid-stream
    std::vector<float> resampled_;
    std::vector<PlacementEvent> events_;
};

// Places every tap of one stream: a TapTimeline for each tap it has seen.
class StreamPlacer {
public:
    // Places one read. Replies are taken before audio, so a new tap's first audio can be
    // placed by the replies that came with it.
    void place(const StreamRead& read, int64_t now, AudioBlock& out);
    std::vector<PlacementEvent> take_events();
    const std::map<uint32_t, TapTimeline>& taps() const { return taps_; }

private:
    std::map<uint32_t, TapTimeline> taps_;
    std::map<uint32_t, int64_t> last_seen_;  // the timeline frame when a tap last gave anything
};

}  // namespace quom
