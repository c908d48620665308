#pragma once

#include "quom/app.hpp"
#include "quom/audio_format.hpp"
#include "quom/capture_source.hpp"
#include "quom/platform.hpp"
#include "quom/ring.hpp"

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
    std::chrono::nanoseconds last_aligned{0};  // the clock reading of the last alignment
    int64_t end_frame = 0;                     // the ring's end frame when the thread ended
};

// The body of one capture thread, run on the calling thread until the generation changes:
// opens the source, mixes every piece it reads into its ring at the piece's timeline
// frame, pads the ring with silence up to 20 ms before now and reopens after failures.
// Closes its stream before it returns and never sets "off".
CaptureThreadSummary run_capture_thread(const CaptureThreadConfig& config);

// A ring holds half a second more than the buffer length: both tracks are cut at one
// frame, which may lie a little before one ring's newest, and a clip of the whole buffer
// then still starts in what that ring holds.
inline constexpr size_t kRingHeadroomSamples = kSamplesPerSecond / 2;

// The samples of one ring for a buffer of `seconds`.
size_t ring_samples_for(uint32_t seconds);

}  // namespace quom
