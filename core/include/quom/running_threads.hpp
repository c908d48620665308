#pragma once

#include <condition_variable>
#include <mutex>

namespace quom {

// Counts detached threads of one kind so shutdown (and tests) can wait until none is left.
class RunningThreads {
public:
    void started();
    void finished();
    void wait_until_none();

private:
    std::mutex lock_;                    // guards count_
    std::condition_variable none_left_;  // signalled when the last thread finishes
    int count_ = 0;
};

}  // namespace quom
