#pragma once

#include "quom/audio_block.hpp"
#include "quom/ring.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

// Whether a track is recording; "off", "waiting" or "live" on the pages.
enum class SourceState { Off, Waiting, Live };

std::string_view source_state_text(SourceState state);

struct SourceStatus {
    SourceState status = SourceState::Off;
    std::string detail;  // why, in the user's words; empty when there is nothing to say
    bool operator==(const SourceStatus&) const = default;
};

// One track: its ring, its status and its peak level. Shared by the core state, the
// track's capture thread, the meter loop and clip capture for the life of the app.
class CaptureSource {
public:
    SourceStatus status() const;
    void set_status(SourceState status, std::string detail);

    // Raises the peak level to at least `peak` (0..1).
    void raise_level(float peak);
    // Reads and clears the peak level.
    float take_level();

    void write(std::span<const float> samples);
    void write_silence(size_t count);
    // Mixes in every piece of a read that starts no later than `latest_start`, under one
    // taking of the ring lock.
    void mix(const AudioBlock& block, int64_t latest_start);
    // Zero-fills the ring up to the timeline frame `frame`.
    void pad_to(int64_t frame);
    void reset_ring(size_t capacity);
    size_t ring_capacity() const;
    int64_t end_frame() const;
    std::vector<float> last(size_t count) const;

    // Cuts both tracks at the same instant: under both locks (voice first, then mic), the
    // `count` samples of each that end at the same frame. That frame is where both tracks'
    // audio has come to (their end frames, but for a track whose audio flows and is still
    // on its way, where its audio has come to), so a clip ends in sound, not in the
    // padding that waits for it.
    // Returns that frame.
    static int64_t last_of_both(const CaptureSource& voice, const CaptureSource& mic, size_t count,
                                std::vector<float>& voice_out, std::vector<float>& mic_out);

    // When both rings end more than `gap_frames` before `frame` (capture was paused), moves
    // both ends forward by the same amount so the newer of them ends at `frame`: what they
    // hold stays the newest audio, and the tracks stay in step.
    static void continue_both_at(CaptureSource& voice, CaptureSource& mic, int64_t frame, int64_t gap_frames);

private:
    // The frame a clip of this track may end at: where its audio has come to when that is
    // at most 200 ms behind the ring's end, else the ring's end (a silent source).
    int64_t cut_frame() const;

    mutable std::mutex ring_lock_;  // guards ring_ and heard_end_; held only for one copy
    SampleRing ring_;
    int64_t heard_end_ = 0;           // the frame just past the newest audio (not padding) mixed in
    mutable std::mutex status_lock_;  // guards status_; never held with the ring lock
    SourceStatus status_;
    std::atomic<uint32_t> level_bits_{0};  // peak as float bits; non-negative floats order as integers
};

}  // namespace quom
