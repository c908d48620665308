#pragma once

// The one audio format of the program, and the timeline both tracks share. Devices are
// asked for it, the fake devices deliver it, the rings, clips and encoder hold it:
// float32, stereo, 48 kHz. A frame of the timeline is the monotonic clock (the clock of
// Clock::monotonic_now) × 48,000.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quom {

inline constexpr size_t kFramesPerSecond = 48'000;
inline constexpr size_t kChannels = 2;
// One second of interleaved stereo.
inline constexpr size_t kSamplesPerSecond = kFramesPerSecond * kChannels;

// Whole frames in a span of monotonic time, floor(span × 48,000); 0 for a span that is not
// positive. In integers, whole seconds and the rest apart, so a day-long run stays exact
// and the product never overflows.
constexpr uint64_t frames_in(std::chrono::nanoseconds span) {
    constexpr int64_t kNanosPerSecond = 1'000'000'000;
    const int64_t ns = span.count();
    if (ns <= 0) return 0;
    const auto whole = static_cast<uint64_t>(ns / kNanosPerSecond);
    const auto rest = static_cast<uint64_t>(ns % kNanosPerSecond);
    return whole * kFramesPerSecond + rest * kFramesPerSecond / kNanosPerSecond;
}

// The frame of the timeline at a monotonic clock reading.
constexpr int64_t timeline_frame(std::chrono::nanoseconds instant) { return static_cast<int64_t>(frames_in(instant)); }

// How long `frames` frames last, in whole nanoseconds (rounded towards zero).
constexpr std::chrono::nanoseconds duration_of_frames(int64_t frames) {
    constexpr int64_t kNanosPerSecond = 1'000'000'000;
    constexpr auto kRate = static_cast<int64_t>(kFramesPerSecond);
    return std::chrono::nanoseconds(frames / kRate * kNanosPerSecond + frames % kRate * kNanosPerSecond / kRate);
}

}  // namespace quom
