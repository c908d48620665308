#pragma once

// A few threads for the commands that must not hold up the window thread (clips, device
// and process lists, updates). Tasks run in the order they were submitted, several at once.

#include "quom/platform.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quom::shell {

class WorkerPool final : public TaskRunner {
public:
    // Starts `threads` threads named "<name>-1", "<name>-2", …; throws std::system_error
    // when a thread cannot be created.
    WorkerPool(std::string name, size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task; refused (false) once the pool is stopping.
    bool post(std::function<void()> task) override;

    // Lets the queued and running tasks finish, then ends the threads. Idempotent.
    void stop();

private:
    void run(size_t index);

    const std::string name_;
    std::mutex lock_;  // guards queue_ and stopping_
    std::condition_variable work_ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // "task-N": run queued commands until stopped
};

}  // namespace quom::shell
