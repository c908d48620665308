#pragma once

#include <functional>
#include <thread>

namespace quom::test {

// Spins (without sleeping) until `done` holds; false if it never does.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 20'000'000; ++i) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

}  // namespace quom::test
