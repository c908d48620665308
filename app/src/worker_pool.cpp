/*
 * Posted closures go onto one deque that a fixed set of threads drain, each task called with the
 * lock released so that others can post or run meanwhile. Stopping sets a flag under the same
 * lock, wakes the threads and joins them.
 */
#include "worker_pool.hpp"

#include "quom/thread_name.hpp"

namespace quom::shell {

WorkerPool::WorkerPool(std::string name, size_t threads) : name_(std::move(name)) {
    try {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
    } catch (...) {
        // No destructor runs when a constructor throws, and destroying a joinable std::thread
        // calls std::terminate, so threads already started are joined first.
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(lock_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    work_ready_.notify_one();
    return true;
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) {
        // After a join, joinable() is false, so a later stop() passes over the thread.
        if (thread.joinable()) thread.join();
    }
}

void WorkerPool::run(size_t index) {
    set_current_thread_name(name_ + "-" + std::to_string(index + 1));
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(lock_);
            work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Queued tasks still run when stopping: a clip that was asked for gets written.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace quom::shell
