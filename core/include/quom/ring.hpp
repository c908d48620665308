#pragma once

#include "quom/audio_format.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quom {

// Fixed-capacity circular buffer holding the newest audio of one track, placed on the
// timeline both tracks share: the ring knows the frame just past its newest sample (its
// end frame) and holds the capacity's worth of frames before it.
// Not thread-safe: the owning capture source guards it with its ring lock.
// `write`, `write_silence`, `mix_at`, `pad_to` and `move_end_to` never allocate; `reset`,
// `last` and `ending_at` do.
class SampleRing {
public:
    // A new ring holds one second of silence ending at frame 0.
    SampleRing();

    // Replaces the storage with `capacity` zeros (capacity > 0, even); pos and the end
    // frame go to 0.
    void reset(size_t capacity);

    // Stores a chunk right after the newest sample; a chunk at least as long as the ring
    // keeps only its newest samples.
    void write(std::span<const float> chunk);

    // Stores `count` zeros after the newest sample (the ring keeps at most one whole ring).
    void write_silence(size_t count);

    // Mixes a piece in at its frame: a gap past the end is zero-filled, the part over
    // frames already held is added to them, the rest is copied in. Frames older than the
    // ring are left out; a trailing odd sample is ignored.
    void mix_at(int64_t frame, std::span<const float> piece);

    // Zero-fills up to `frame` when the ring ends before it.
    void pad_to(int64_t frame);

    // Moves the end frame forward to `frame` without touching the samples, so what the
    // ring holds now ends there (capture resuming after a pause).
    void move_end_to(int64_t frame);

    // The min(n, capacity) samples ending at frame `end`, oldest first; frames the ring does
    // not hold (newer than its end or older than its capacity) are silence.
    std::vector<float> ending_at(int64_t end, size_t n) const;

    // The newest min(n, capacity) samples, oldest first.
    std::vector<float> last(size_t n) const;

    size_t capacity() const { return buf_.size(); }
    size_t pos() const { return pos_; }
    int64_t end_frame() const { return end_frame_; }

private:
    int64_t capacity_frames() const { return static_cast<int64_t>(buf_.size() / 2); }
    // The slot of a frame the ring holds.
    size_t slot_of(int64_t frame) const;
    // Copies samples to the slots starting at `slot`, wrapping once (count ≤ capacity).
    void copy_to(size_t slot, std::span<const float> samples);

    std::vector<float> buf_;
    size_t pos_ = 0;         // the slot of the end frame: where the next sample goes
    int64_t end_frame_ = 0;  // the frame just past the newest sample
};

}  // namespace quom
