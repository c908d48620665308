#include "main_thread.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quom::shell {

namespace {

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// One cross-thread call: the caller waits until the main thread ran it or gave up on it.
struct PendingCall {
    std::mutex lock;  // guards the three flags
    std::condition_variable settled;
    bool started = false;  // the main thread began the work; the caller waits for it
    bool done = false;
    bool abandoned = false;  // the caller stopped waiting; the work must not run
};

}  // namespace

MainThread::MainThread(GMainLoop* loop) : loop_(loop), context_(g_main_loop_get_context(loop)) {}

void MainThread::post(std::function<void()> work) {
    // A default-priority source rather than an idle one: posted work keeps its order and
    // is not starved by redraws and input.
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
    g_source_attach(source, context_);
}

bool MainThread::is_current() const { return std::this_thread::get_id() == owner_; }

bool MainThread::wait_for(std::function<void()> work, std::chrono::milliseconds timeout) {
    auto pending = std::make_shared<PendingCall>();
    post([pending, &work] {
        {
            std::lock_guard lock(pending->lock);
            if (pending->abandoned) return;
            pending->started = true;
        }
        work();
        std::lock_guard lock(pending->lock);
        pending->done = true;
        pending->settled.notify_all();
    });
    std::unique_lock lock(pending->lock);
    if (!pending->settled.wait_for(lock, timeout, [&] { return pending->started; })) {
        pending->abandoned = true;
        return false;
    }
    // Once started, `work` refers to the caller's frame: wait until it has finished.
    pending->settled.wait(lock, [&] { return pending->done; });
    return true;
}

void MainThread::quit() { g_main_loop_quit(loop_); }

}  // namespace quom::shell
