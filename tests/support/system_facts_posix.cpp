/*
 * Lists thread names from Linux's /proc, and makes writes fail by lowering the process's own file
 * size limit for as long as a FileSizeLimit lives.
 */
#include "system_facts.hpp"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace quom::test {

std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ended since the listing has no readable name and is passed over.
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    saved_current_ = limit.rlim_cur;
    // Past the limit the kernel sends SIGXFSZ, which would end the test; ignored, the write
    // fails with EFBIG instead.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves; the untouched hard limit lets the destructor raise it again.
    limit.rlim_cur = bytes;
    applied_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved_current_;
    setrlimit(RLIMIT_FSIZE, &limit);
    // Restored after the limit, so no write meets the low limit with the signal active.
    std::signal(SIGXFSZ, saved_handler_);
}

std::optional<std::string_view> FileSizeLimit::unsupported() { return std::nullopt; }

std::optional<std::string_view> posix_shell_missing() { return std::nullopt; }

}  // namespace quom::test
