#pragma once

// What an audio server's timing replies say about when a record stream's audio was
// captured, on the monotonic clock. Not thread-safe: one owner calls everything.

#include <cstdint>
#include <optional>

namespace quom::linux_platform {

// Which server answers; they stamp their replies differently.
enum class ServerKind { PulseAudio, PipeWire };

// When the frame at a reply's write index was captured (heard, for a monitor): libpulse's
// own record-stream time relation run backwards. The byte at the write index was captured
// `source_usec` before `timestamp_ns`, and a monitor's audio is heard `sink_usec` after it
// was rendered. nullopt for a reply that cannot be right (a latency over 10 s: some
// servers wrap negative delays).
std::optional<int64_t> captured_at_ns(int64_t timestamp_ns, uint64_t source_usec, uint64_t sink_usec);

// The server's cycle in frames, learned from the steps of a stream's write index: the
// greatest common divisor of the steps, since the server writes whole cycles. 0 while unknown.
class CycleLearner {
public:
    void add(int64_t write_index);
    int64_t frames() const { return frames_; }
    int64_t nanoseconds() const;

private:
    std::optional<int64_t> last_write_index_;
    int64_t frames_ = 0;
};

}  // namespace quom::linux_platform
