#pragma once

#include <chrono>
#include <cstdint>

namespace quom::service {

// Wall-clock time for expiry and limits; tests replace it with one they move by hand.
class ServiceClock {
public:
    virtual ~ServiceClock() = default;
    // Milliseconds since 1970-01-01 UTC.
    virtual int64_t now_ms() = 0;
};

class SystemClock final : public ServiceClock {
public:
    int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace quom::service
