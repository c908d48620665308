/*
 * Turns reported latencies into a capture time and reduces write-index steps to their common
 * cycle.
 */
#include "capture_time.hpp"

#include "quom/audio_format.hpp"

#include <numeric>

namespace quom::linux_platform {
namespace {

constexpr auto kBytesPerFrame = static_cast<int64_t>(kChannels * sizeof(float));
constexpr uint64_t kLatencyLimitUsec = 10'000'000;  // 10 s

}  // namespace

std::optional<int64_t> captured_at_ns(int64_t timestamp_ns, uint64_t source_usec, uint64_t sink_usec) {
    if (source_usec > kLatencyLimitUsec || sink_usec > kLatencyLimitUsec) return std::nullopt;
    // With source 20'000 and sink 5'000 the result is timestamp_ns - 15'000'000.
    return timestamp_ns - static_cast<int64_t>(source_usec) * 1'000 + static_cast<int64_t>(sink_usec) * 1'000;
}

void CycleLearner::add(int64_t write_index) {
    if (last_write_index_ && write_index > *last_write_index_) {
        // gcd(0, n) is n, so the first step counts whole; steps of 960 and 1'440 frames then give
        // 480.
        frames_ = std::gcd(frames_, (write_index - *last_write_index_) / kBytesPerFrame);
    }
    last_write_index_ = write_index;
}

int64_t CycleLearner::nanoseconds() const { return duration_of_frames(frames_).count(); }

}  // namespace quom::linux_platform
