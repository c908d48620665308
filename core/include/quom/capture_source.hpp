#pragma once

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
    std::string detail;   // why, in the user's words; empty when there is nothing to say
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
    void reset_ring(size_t capacity);
    size_t ring_capacity() const;
    std::vector<float> last(size_t count) const;

    // Cuts both tracks at the same instant: voice ring lock first, then mic.
    static void last_of_both(const CaptureSource& voice, const CaptureSource& mic, size_t count,
                             std::vector<float>& voice_out, std::vector<float>& mic_out);

private:
    mutable std::mutex ring_lock_;     // guards ring_; held only for one copy
    SampleRing ring_;
    mutable std::mutex status_lock_;   // guards status_; never held with the ring lock
    SourceStatus status_;
    std::atomic<uint32_t> level_bits_{0};   // peak as float bits; non-negative floats order as integers
};

}  // namespace quom
