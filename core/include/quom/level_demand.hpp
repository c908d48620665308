#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quom {

// How many level readings a second the meter loop sends: the most that any viewer asks
// for. The main window asks for 30, 15, 10 (drawn without a GPU), or 0 when no picture on it shows them; each
// `quom watch` connection counts as a viewer asking for 30 for as long as it is open.
// Any thread may call; the meter thread reads per_second() on every pass.
class LevelDemand {
public:
    static constexpr uint32_t kWatcherPerSecond = 30;

    // The main window's own ask.
    void set_page(uint32_t per_second) { page_.store(per_second); }
    uint32_t page() const { return page_.load(); }

    // How many watchers are connected now.
    void set_watchers(size_t count) { watchers_.store(count); }

    uint32_t per_second() const {
        const uint32_t page = page_.load();
        const uint32_t watchers = watchers_.load() > 0 ? kWatcherPerSecond : 0;
        return page > watchers ? page : watchers;
    }

private:
    std::atomic<uint32_t> page_{30};  // until the page says otherwise
    std::atomic<size_t> watchers_{0};
};

}  // namespace quom
