#pragma once

// The running processes as /proc shows them. Stateless: any thread may call at any time.

#include "quom/platform.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom::linux_platform {

class ProcProcessList final : public ProcessList {
public:
    // The system's processes; the same user is the one this program runs as.
    ProcProcessList();
    // For tests: a folder laid out like /proc.
    explicit ProcProcessList(std::filesystem::path proc_root);
    // For tests: a folder laid out like /proc, and the user id that counts as the same user.
    ProcProcessList(std::filesystem::path proc_root, uint32_t same_user_id);

    // In ascending process id order.
    std::vector<ProcessEntry> snapshot() override;
    // The process's start time in clock ticks since boot, from its one stat file.
    std::optional<uint64_t> identity(uint32_t pid) override;
    // From the process's own stat, status and exe, read as snapshot reads each process.
    std::optional<ProcessEntry> lookup(uint32_t pid) override;

private:
    std::filesystem::path proc_root_ = "/proc";
    uint32_t same_user_id_;
};

// The parent process id from the text of /proc/PID/stat; nullopt when it is malformed.
// The command name in parentheses may itself hold spaces and parentheses, so the fields
// are read after the last ')'.
std::optional<uint32_t> parent_pid_from_stat(std::string_view stat_text);

// The start time (clock ticks after boot, the 22nd field) from the text of /proc/PID/stat;
// nullopt when it is malformed.
std::optional<uint64_t> start_time_from_stat(std::string_view stat_text);

// The command name between the first '(' and the last ')' of /proc/PID/stat.
std::optional<std::string> command_from_stat(std::string_view stat_text);

// The real user id (the first number of the "Uid:" line) from the text of
// /proc/PID/status; nullopt when the line is missing or malformed.
std::optional<uint32_t> real_user_id_from_status(std::string_view status_text);

// The parent of a running process; nullopt when it is gone or unreadable.
std::optional<uint32_t> read_parent_pid(uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// True when `pid` is `root` or one of its descendants, following parent ids upwards.
bool is_in_process_tree(uint32_t pid, uint32_t root, const std::filesystem::path& proc_root = "/proc");

}  // namespace quom::linux_platform
