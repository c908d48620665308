/*
 * Reads the standard clocks and sleeps the calling thread; monotonic readings suit measuring
 * intervals, while wall time can jump.
 */
#include "quom/system_clock.hpp"

#include <thread>

namespace quom {

std::chrono::nanoseconds SystemClock::monotonic_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

uint64_t SystemClock::system_now_ms() {
    auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    // A time before the epoch gives 0, not a huge wrapped unsigned value.
    return since_epoch.count() < 0 ? 0 : static_cast<uint64_t>(since_epoch.count());
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace quom
