#pragma once

// When a record stream's first byte was captured, on the monotonic clock, from the audio
// server's timing replies. Not thread-safe: one owner calls everything.

#include <cstdint>
#include <deque>
#include <optional>

namespace quom::linux_platform {

// Which server answers; they stamp their replies differently.
enum class ServerKind { PulseAudio, PipeWire };

// The capture time of a record stream's first byte (T0), filtered over its replies.
class CaptureTimeFilter {
public:
    // `tapped_playback`: the stream records one playback stream through its monitor.
    CaptureTimeFilter(ServerKind server, bool tapped_playback);

    // One timing reply: T0 computed from it (nanoseconds of the monotonic clock) and the
    // stream's write index (bytes) it was computed with. Left out: a reply before the
    // stream's first 100 ms of audio, and one without new audio since the last.
    void add(int64_t t0_ns, int64_t write_index);

    // Forgets the replies so far (the stream resumed after a silence, its indices may have
    // stood still meanwhile); the next reply decides alone. The cycle stays known.
    void restart();

    // The T0 to stamp audio with; nullopt before the first reply. On PulseAudio it moves
    // only when the filtered value moved by more than 1 ms, so steady audio is not shifted
    // by noise. On PipeWire every reply is late or on time, never early, so an earlier
    // filtered value is always truer and is taken however small the move; a later one only
    // beyond 1 ms.
    std::optional<int64_t> in_use() const { return in_use_; }

    // True while more replies would make the T0 better than it is: too few since the start
    // (or a restart, or a step of the stream's timing), or, on PipeWire, the newest reply
    // is later than lateness explains (a step not yet confirmed). The stream then asks on
    // every beat rather than twice a second.
    bool wants_replies() const;

    // The server's cycle in frames, learned from the write index steps; 0 while unknown.
    int64_t quantum_frames() const { return quantum_frames_; }

private:
    int64_t filtered() const;

    ServerKind server_;
    bool tapped_playback_;
    int64_t cycle_ns() const;
    size_t window() const;

    std::deque<int64_t> recent_;  // the newest T0 values, newest last
    std::optional<int64_t> last_write_index_;
    int64_t quantum_frames_ = 0;
    std::optional<int64_t> in_use_;
};

// T0 from one reply, libpulse's own record-stream time relation run backwards: the byte at
// `write_index` was captured `source_usec` before `timestamp_ns`, and a monitor's audio is
// heard `sink_usec` after it was rendered. nullopt for a reply that cannot be right (a
// source latency over 10 s: some servers wrap negative delays).
std::optional<int64_t> capture_start_ns(int64_t timestamp_ns, int64_t write_index, uint64_t source_usec,
                                        uint64_t sink_usec);

}  // namespace quom::linux_platform
