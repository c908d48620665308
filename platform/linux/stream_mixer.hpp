#pragma once

// Mixes several stereo float streams that run on their own clocks into one.
// Not thread-safe: one owner calls everything.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace quom::linux_platform {

class StreamMixer {
public:
    // An input that falls this many frames behind the newest one stops holding the mix
    // back: its missing part is taken as silence and its later audio lands after it.
    explicit StreamMixer(int64_t max_lag_frames);

    // A new input starts at the newest position any input has reached.
    void add_input(uint32_t id);
    // Audio already pushed by the input stays in the mix.
    void remove_input(uint32_t id);
    bool has_input(uint32_t id) const;
    // Interleaved stereo samples of an input that was added; a trailing odd sample is ignored.
    void push(uint32_t id, std::span<const float> samples);
    // Appends every frame that all inputs have reached (or that is old enough) to `out`.
    void take(std::vector<float>& out);

private:
    int64_t max_lag_frames_;
    int64_t emitted_ = 0;   // frames handed out so far: the start of pending_
    int64_t newest_ = 0;    // the furthest frame any input has reached
    std::map<uint32_t, int64_t> cursors_;   // per input: where its next frame goes
    std::vector<float> pending_;            // the summed frames from emitted_ on
};

}  // namespace quom::linux_platform
