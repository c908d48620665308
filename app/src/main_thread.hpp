#pragma once

// The GTK main loop's thread. GTK and WebKit are only touched there; other threads hand
// work to it through post().

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace quom::shell {

class MainThread {
public:
    // `loop` is the application's main loop, created in main().
    explicit MainThread(GMainLoop* loop);

    // Runs `work` on the main loop after everything posted before it, from any thread.
    void post(std::function<void()> work);

    // True on the thread that created this object and runs the main loop.
    bool is_current() const;

    // Runs `work` on the main thread and returns its value; nullopt when the main loop
    // does not get to it within `timeout` (it has stopped, or is busy). Runs it directly
    // when called on the main thread.
    template <class T>
    std::optional<T> call(std::function<T()> work, std::chrono::milliseconds timeout);

    void quit();

private:
    bool wait_for(std::function<void()> work, std::chrono::milliseconds timeout);

    GMainLoop* loop_;
    GMainContext* context_;
    std::thread::id owner_ = std::this_thread::get_id();
};

template <class T>
std::optional<T> MainThread::call(std::function<T()> work, std::chrono::milliseconds timeout) {
    if (is_current()) return work();
    std::optional<T> value;
    // `value` outlives the wait only when the work ran; wait_for() never returns while it runs.
    if (!wait_for([&value, &work] { value = work(); }, timeout)) return std::nullopt;
    return value;
}

}  // namespace quom::shell
