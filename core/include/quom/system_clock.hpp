#pragma once

// The machine's clocks (the standard library's). Stateless: any thread may call at any time.

#include "quom/platform.hpp"

namespace quom {

class SystemClock final : public Clock {
public:
    // std::chrono::steady_clock.
    std::chrono::nanoseconds monotonic_now() override;
    // std::chrono::system_clock in whole milliseconds; 0 before 1970.
    uint64_t system_now_ms() override;
    void sleep_for(std::chrono::nanoseconds duration) override;
};

}  // namespace quom
