#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quom {

// One second of interleaved stereo at 48 kHz.
inline constexpr size_t kSamplesPerSecond = 96'000;
inline constexpr size_t kFramesPerSecond = 48'000;

// Fixed-capacity circular buffer holding the newest audio of one track.
// Not thread-safe: the owning capture source guards it with its ring lock.
// `write` and `write_silence` never allocate; `reset` and `last` do.
class SampleRing {
public:
    // A new ring holds one second of silence.
    SampleRing();

    // Replaces the storage with `capacity` zeros (capacity > 0, even) and sets pos to 0.
    void reset(size_t capacity);

    // Stores a chunk; a chunk at least as long as the ring keeps only its newest samples.
    void write(std::span<const float> chunk);

    // Stores `count` zeros (at most one whole ring).
    void write_silence(size_t count);

    // The newest min(n, capacity) samples, oldest first.
    std::vector<float> last(size_t n) const;

    size_t capacity() const { return buf_.size(); }
    size_t pos() const { return pos_; }

private:
    std::vector<float> buf_;
    size_t pos_ = 0;
};

}  // namespace quom
