#include "capture_time.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace quom::linux_platform {
namespace {

constexpr int64_t kBytesPerFrame = 8;
constexpr int64_t kFrameRate = 48'000;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMoveAfterNs = 1'000'000;         // 1 ms
constexpr uint64_t kLatencyLimitUsec = 10'000'000;  // 10 s
// Replies before a stream has given this much audio (100 ms) are left out: one that comes
// before the first cycle's audio, or with a start-up burst, says the audio was captured
// earlier than it was, and the earliest-reply filter would keep it.
constexpr int64_t kSettledBytes = 38'400;
constexpr size_t kPulseAudioWindow = 3;
constexpr size_t kPipeWireWindow = 16;
// On PipeWire, this many replies in a row later than the earliest by more than a cycle
// and the 1 ms tolerance are a real step (the graph stalled), not lateness: older go.
constexpr size_t kPipeWireStep = 3;

}  // namespace

CaptureTimeFilter::CaptureTimeFilter(ServerKind server, bool tapped_playback)
    : server_(server), tapped_playback_(tapped_playback) {}

void CaptureTimeFilter::add(int64_t t0_ns, int64_t write_index) {
    // A stream that stood still since the last reply (its app stopped) tells nothing about
    // when its audio was captured; its T0 would only grow with the waiting.
    if (in_use_ && last_write_index_ == write_index) return;
    if (write_index < kSettledBytes) return;
    if (last_write_index_ && write_index > *last_write_index_) {
        const int64_t step = (write_index - *last_write_index_) / kBytesPerFrame;
        quantum_frames_ = std::gcd(quantum_frames_, step);
    }
    last_write_index_ = write_index;
    recent_.push_back(t0_ns);
    if (server_ == ServerKind::PipeWire && recent_.size() > kPipeWireStep) {
        const int64_t earliest = *std::min_element(recent_.begin(), recent_.end());
        const int64_t newest_earliest = *std::min_element(recent_.end() - kPipeWireStep, recent_.end());
        if (newest_earliest - earliest > cycle_ns() + kMoveAfterNs)
            recent_.erase(recent_.begin(), recent_.end() - kPipeWireStep);
    }
    while (recent_.size() > window()) recent_.pop_front();
    const int64_t next = filtered();
    const bool earlier = server_ == ServerKind::PipeWire && in_use_ && next < *in_use_;
    if (!in_use_ || earlier || std::llabs(next - *in_use_) > kMoveAfterNs) in_use_ = next;
}

bool CaptureTimeFilter::wants_replies() const {
    if (recent_.size() < window()) return true;
    if (server_ != ServerKind::PipeWire) return false;
    const int64_t earliest = *std::min_element(recent_.begin(), recent_.end());
    return recent_.back() - earliest > cycle_ns() + kMoveAfterNs;
}

int64_t CaptureTimeFilter::cycle_ns() const { return quantum_frames_ * kNanosPerSecond / kFrameRate; }

size_t CaptureTimeFilter::window() const {
    return server_ == ServerKind::PipeWire ? kPipeWireWindow : kPulseAudioWindow;
}

void CaptureTimeFilter::restart() {
    recent_.clear();
    in_use_.reset();
}

int64_t CaptureTimeFilter::filtered() const {
    if (server_ == ServerKind::PipeWire) {
        // Each reply pairs the previous cycle's indices with the time it was sent, so each
        // is late by up to one cycle: the earliest is the truest. A tapped playback stream
        // runs one cycle ahead of the output's monitor, which reports no latency of its own.
        const int64_t earliest = *std::min_element(recent_.begin(), recent_.end());
        return tapped_playback_ ? earliest + cycle_ns() : earliest;
    }
    std::vector<int64_t> sorted(recent_.begin(), recent_.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

std::optional<int64_t> capture_start_ns(int64_t timestamp_ns, int64_t write_index, uint64_t source_usec,
                                        uint64_t sink_usec) {
    if (source_usec > kLatencyLimitUsec || sink_usec > kLatencyLimitUsec || write_index < 0) return std::nullopt;
    // Bytes to nanoseconds at 384,000 bytes a second: × 15,625 / 6.
    const int64_t written_ns = write_index / 6 * 15'625 + write_index % 6 * 15'625 / 6;
    return timestamp_ns - written_ns - static_cast<int64_t>(source_usec) * 1'000 +
           static_cast<int64_t>(sink_usec) * 1'000;
}

}  // namespace quom::linux_platform
