#include "proc_process_list.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace quom::linux_platform {
namespace {

// A process or user id: decimal digits and nothing else.
std::optional<uint32_t> parse_id(std::string_view text) {
    uint32_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

// The file name of the running executable; the kernel marks a replaced file " (deleted)".
std::optional<std::string> executable_name(const std::filesystem::path& process_dir) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(process_dir / "exe", error);
    if (error) return std::nullopt;
    std::string name = target.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    if (name.empty()) return std::nullopt;
    return name;
}

// One process from its own folder; nullopt when it has ended or its stat is unreadable.
std::optional<ProcessEntry> read_process(const std::filesystem::path& process_dir, uint32_t pid,
                                         uint32_t same_user_id) {
    auto stat = read_small_file(process_dir / "stat");
    if (!stat) return std::nullopt;
    auto parent = parent_pid_from_stat(*stat);
    if (!parent) return std::nullopt;
    auto name = executable_name(process_dir);
    if (!name) name = command_from_stat(*stat);
    if (!name) return std::nullopt;
    // The real user id, not the owner of the folder: the folder belongs to the effective
    // user, and to root for any process that is not dumpable (a setuid program, or a
    // sandboxed helper that made itself so), which would disown the user's own app.
    auto status = read_small_file(process_dir / "status");
    auto user_id = status ? real_user_id_from_status(*status) : std::nullopt;
    return ProcessEntry{
        .name = std::move(*name), .pid = pid, .parent_pid = *parent, .same_user = user_id == same_user_id};
}

}  // namespace

ProcProcessList::ProcProcessList() : same_user_id_(getuid()) {}

ProcProcessList::ProcProcessList(std::filesystem::path proc_root) : ProcProcessList(std::move(proc_root), getuid()) {}

ProcProcessList::ProcProcessList(std::filesystem::path proc_root, uint32_t same_user_id)
    : proc_root_(std::move(proc_root)), same_user_id_(same_user_id) {}

std::vector<ProcessEntry> ProcProcessList::snapshot() {
    std::vector<ProcessEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(proc_root_, error);
    if (error) return entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        auto pid = parse_id(it->path().filename().string());
        if (!pid) continue;
        // A process may end between the listing and the reads; it is then left out.
        auto entry = read_process(it->path(), *pid, same_user_id_);
        if (entry) entries.push_back(std::move(*entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

std::optional<uint32_t> parent_pid_from_stat(std::string_view stat_text) {
    auto close = stat_text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: " S PPID ..." (state, then the parent id).
    std::istringstream fields{std::string(stat_text.substr(close + 1))};
    std::string state;
    std::string parent;
    if (!(fields >> state >> parent)) return std::nullopt;
    return parse_id(parent);
}

std::optional<uint64_t> start_time_from_stat(std::string_view stat_text) {
    auto close = stat_text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name come fields 3 (state) to 52; the start time is field 22.
    std::istringstream fields{std::string(stat_text.substr(close + 1))};
    std::string field;
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) return std::nullopt;
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || ptr != field.data() + field.size()) return std::nullopt;
    return value;
}

std::optional<uint64_t> ProcProcessList::identity(uint32_t pid) {
    auto stat = read_small_file(proc_root_ / std::to_string(pid) / "stat");
    if (!stat) return std::nullopt;
    return start_time_from_stat(*stat);
}

std::optional<ProcessEntry> ProcProcessList::lookup(uint32_t pid) {
    return read_process(proc_root_ / std::to_string(pid), pid, same_user_id_);
}

std::optional<std::string> command_from_stat(std::string_view stat_text) {
    auto open = stat_text.find('(');
    auto close = stat_text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return std::nullopt;
    return std::string(stat_text.substr(open + 1, close - open - 1));
}

std::optional<uint32_t> real_user_id_from_status(std::string_view status_text) {
    constexpr std::string_view label = "Uid:";
    size_t start = 0;
    while (start < status_text.size()) {
        size_t end = status_text.find('\n', start);
        if (end == std::string_view::npos) end = status_text.size();
        std::string_view line = status_text.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(label)) continue;
        // "Uid:\treal\teffective\tsaved\tfilesystem"
        std::istringstream fields{std::string(line.substr(label.size()))};
        std::string real;
        if (!(fields >> real)) return std::nullopt;
        return parse_id(real);
    }
    return std::nullopt;
}

std::optional<uint32_t> read_parent_pid(uint32_t pid, const std::filesystem::path& proc_root) {
    auto stat = read_small_file(proc_root / std::to_string(pid) / "stat");
    if (!stat) return std::nullopt;
    return parent_pid_from_stat(*stat);
}

bool is_in_process_tree(uint32_t pid, uint32_t root, const std::filesystem::path& proc_root) {
    // Ids are read one at a time from a changing system; a chain this long can only be a
    // loop made of reused ids, so it ends the walk.
    for (int depth = 0; depth < 4096; ++depth) {
        if (pid == root) return true;
        if (pid <= 1) return false;
        auto parent = read_parent_pid(pid, proc_root);
        if (!parent) return false;
        pid = *parent;
    }
    return false;
}

}  // namespace quom::linux_platform
