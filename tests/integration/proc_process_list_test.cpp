// The process list read from /proc: a real one with the fake voice app under chosen
// names, and a made-up /proc for the cases a live system cannot be made to show.

#include "audio_test_support.hpp"
#include "proc_process_list.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace quom::linux_platform {
namespace {

using namespace std::chrono_literals;

std::optional<ProcessEntry> find_pid(const std::vector<ProcessEntry>& entries, pid_t pid) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const ProcessEntry& entry) { return entry.pid == static_cast<uint32_t>(pid); });
    if (found == entries.end()) return std::nullopt;
    return *found;
}

// The pid of a process's only child, once it has one.
std::optional<pid_t> child_of(pid_t parent) {
    ProcProcessList list;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const auto& entry : list.snapshot()) {
            if (entry.parent_pid == static_cast<uint32_t>(parent)) return static_cast<pid_t>(entry.pid);
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

class RunningAppName : public ::testing::TestWithParam<std::string> {};

TEST_P(RunningAppName, IsListedWithItsParent) {
    test::ToneApps apps;
    // Long delay: the app only has to exist, not to play.
    auto app = apps.start(GetParam(), 440, {"--child", "--delay-ms", "600000"});
    auto child = child_of(app.pid());
    ASSERT_TRUE(child);

    auto entries = ProcProcessList().snapshot();

    auto parent_entry = find_pid(entries, app.pid());
    ASSERT_TRUE(parent_entry);
    EXPECT_EQ(parent_entry->name, GetParam());
    EXPECT_EQ(parent_entry->parent_pid, static_cast<uint32_t>(getpid()));
    auto child_entry = find_pid(entries, *child);
    ASSERT_TRUE(child_entry);
    EXPECT_EQ(child_entry->name, GetParam());
    EXPECT_EQ(child_entry->parent_pid, static_cast<uint32_t>(app.pid()));
}

// Long names, spaces and parentheses: the kernel's short command name would cut or
// confuse them, the executable's file name does not.
INSTANTIATE_TEST_SUITE_P(Names, RunningAppName,
                         ::testing::Values("Discord", "ts3client_linux_amd64", "my (voice) app", "a) b",
                                           "element-desktop"),
                         [](const auto& name) {
                             std::string id;
                             for (char c : name.param) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return id + "_" + std::to_string(name.index);
                         });

TEST(ProcProcessList, ListsThisProcessInPidOrder) {
    auto entries = ProcProcessList().snapshot();

    auto self = find_pid(entries, getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent_pid, static_cast<uint32_t>(getppid()));
    EXPECT_EQ(self->name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));
}

struct StatCase {
    std::string text;
    std::optional<uint32_t> parent;
    std::optional<std::string> command;
};

void PrintTo(const StatCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class StatParsing : public ::testing::TestWithParam<StatCase> {};

TEST_P(StatParsing, ReadsAfterTheLastParenthesis) {
    EXPECT_EQ(parent_pid_from_stat(GetParam().text), GetParam().parent);
    EXPECT_EQ(command_from_stat(GetParam().text), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StatParsing,
    ::testing::Values(StatCase{"1234 (bash) S 1 1234 1234 0 -1 4194560 ...\n", 1, "bash"},
                      StatCase{"77 (my (voice) app) S 42 77 77 0 -1\n", 42, "my (voice) app"},
                      StatCase{"78 (a) b) R 5 78 78\n", 5, "a) b"}, StatCase{"79 (x y z) Z 0 0 0\n", 0, "x y z"},
                      StatCase{"80 ()) S 9 1\n", 9, ")"}, StatCase{"garbage", std::nullopt, std::nullopt},
                      StatCase{"81 (cut", std::nullopt, std::nullopt}, StatCase{"82 (short) S", std::nullopt, "short"},
                      StatCase{"83 (neg) S -1 0", std::nullopt, "neg"}));

// A made-up /proc with one folder per process.
class FakeProc {
public:
    void add(const std::string& pid, const std::string& stat, std::optional<std::string> exe_target = {}) {
        auto folder = dir_.path() / pid;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "stat") << stat;
        if (exe_target) std::filesystem::create_symlink(*exe_target, folder / "exe");
    }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    test::TempDir dir_;
};

TEST(ProcProcessList, NamesComeFromTheExecutableElseTheCommand) {
    FakeProc proc;
    proc.add("300", "300 (Discord) S 1 300\n", "/opt/discord/Discord");
    proc.add("20", "20 (kworker/0:1) I 2 0\n");  // no executable
    proc.add("301", "301 (ts3client_linu) S 300 301\n", "/opt/ts3/ts3client_linux_amd64");
    proc.add("302", "302 (app) S 300 302\n", "/opt/app/app-old (deleted)");  // replaced on disk
    proc.add("self", "999 (self) S 1 1\n", "/usr/bin/self");                 // not a process folder
    proc.add("303", "garbage");                                              // unreadable: left out

    auto entries = ProcProcessList(proc.root()).snapshot();

    EXPECT_EQ(
        entries,
        (std::vector<ProcessEntry>{
            {"kworker/0:1", 20, 2}, {"Discord", 300, 1}, {"ts3client_linux_amd64", 301, 300}, {"app-old", 302, 300}}));
}

TEST(ProcProcessList, MissingProcFolderGivesAnEmptyList) {
    test::TempDir dir;
    EXPECT_TRUE(ProcProcessList(dir.path() / "none").snapshot().empty());
}

struct TreeCase {
    uint32_t pid;
    uint32_t root;
    bool inside;
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << "pid " << c.pid << " under " << c.root; }

class ProcessTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ProcessTree, FollowsParentsUpwards) {
    FakeProc proc;
    proc.add("1", "1 (init) S 0 1\n");
    proc.add("100", "100 (Discord) S 1 100\n");
    proc.add("101", "101 (Discord) S 100 100\n");
    proc.add("102", "102 (Discord) S 101 100\n");
    proc.add("200", "200 (other) S 1 200\n");
    proc.add("300", "300 (loop) S 301 300\n");
    proc.add("301", "301 (loop) S 300 300\n");

    const auto& example = GetParam();
    EXPECT_EQ(is_in_process_tree(example.pid, example.root, proc.root()), example.inside);
}

INSTANTIATE_TEST_SUITE_P(Pids, ProcessTree,
                         ::testing::Values(TreeCase{100, 100, true}, TreeCase{101, 100, true}, TreeCase{102, 100, true},
                                           TreeCase{102, 101, true}, TreeCase{100, 101, false},
                                           TreeCase{200, 100, false}, TreeCase{999, 100, false},  // gone
                                           TreeCase{300, 100, false},  // a loop of reused ids
                                           TreeCase{102, 1, true}));

}  // namespace
}  // namespace quom::linux_platform
