/*
 * Counts running threads under one lock, so a waiter can sleep until the last one has reported
 * finished.
 */
#include "quom/running_threads.hpp"

namespace quom {

void RunningThreads::started() {
    std::lock_guard lock(lock_);
    ++count_;
}

void RunningThreads::finished() {
    std::lock_guard lock(lock_);
    // Notified under the lock, so the waiter cannot return before this call is done.
    if (--count_ == 0) none_left_.notify_all();
}

void RunningThreads::wait_until_none() {
    std::unique_lock lock(lock_);
    none_left_.wait(lock, [&] { return count_ == 0; });
}

}  // namespace quom
