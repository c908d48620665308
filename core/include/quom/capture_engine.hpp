#pragma once

#include "quom/app.hpp"
#include "quom/capture_source.hpp"
#include "quom/platform.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quom {

// Both sources' status detail when the rings for the buffer length cannot be had.
inline constexpr std::string_view kBufferTooLong = "Buffer too long for this machine's memory";

// Applies the current app, mic, seconds and capture settings: stops the running
// capture threads and, when capture is on, sizes the rings and starts new ones. When
// the rings for that length cannot be had, nothing records and both sources say
// `kBufferTooLong`; the setting stays as it is.
void restart_capture(App& app);

// Stops the capture threads and waits until each has closed its stream and ended, so
// the state can go away safely (shutdown and tests). The statuses are left as they are.
void stop_capture(App& app);

// Which track a capture thread fills.
enum class CaptureKind { Voice, Mic };

// Everything one capture thread is started with.
struct CaptureThreadConfig {
    CaptureKind kind = CaptureKind::Voice;
    // The `app` setting for the voice track ("*desktop*" or an executable name), the
    // `mic` setting for the mic track (a device id; empty is the default microphone).
    std::string name;
    std::shared_ptr<CaptureSource> source;
    // The app's capture generation; the thread ends once it differs from `start_generation`.
    std::atomic<uint64_t>& generation;
    uint64_t start_generation = 0;
    // Held while the generation is checked and the status set, and by restarts while they
    // change the generation, so a thread of an older start never overwrites a newer status.
    std::mutex& restart_lock;
    Platform platform;
};

// How a capture thread's run ended.
struct CaptureThreadSummary {
    std::chrono::nanoseconds started{0};     // t0, the instant the track's frame count runs from
    std::chrono::nanoseconds last_aligned{0};   // the clock reading of the last alignment
    uint64_t written = 0;                    // frames accounted for since t0, audio and silence
};

// The body of one capture thread, run on the calling thread until the generation changes:
// opens the source, fills its ring, keeps the ring on the wall clock with silence and
// reopens after failures. Closes its stream before it returns and never sets "off".
CaptureThreadSummary run_capture_thread(const CaptureThreadConfig& config);

// Whole frames in a span of monotonic time, floor(span × 48,000), in integers.
uint64_t frames_in(std::chrono::nanoseconds span);

}  // namespace quom
