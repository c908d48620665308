// The machine's clocks as the core reads them.

#include "quom/system_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace quom::linux_platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, MonotonicTimeNeverGoesBack) {
    SystemClock clock;
    auto previous = clock.monotonic_now();
    for (int i = 0; i < 100'000; ++i) {
        auto now = clock.monotonic_now();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(SystemClock, SleepLastsAtLeastItsDuration) {
    SystemClock clock;
    auto before = clock.monotonic_now();
    clock.sleep_for(20ms);
    EXPECT_GE(clock.monotonic_now() - before, 20ms);
}

TEST(SystemClock, SystemTimeIsTheCalendarTimeInMilliseconds) {
    SystemClock clock;
    const auto seconds_before = static_cast<uint64_t>(std::time(nullptr));
    const auto ms = clock.system_now_ms();
    const auto seconds_after = static_cast<uint64_t>(std::time(nullptr));
    EXPECT_GE(ms / 1000, seconds_before);
    EXPECT_LE(ms / 1000, seconds_after);
}

}  // namespace
}  // namespace quom::linux_platform
