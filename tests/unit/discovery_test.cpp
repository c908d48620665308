/*
 * Checks how processes are matched to an app, using fixed process tables instead of the running
 * system. One part finds the topmost process of each copy in a whole list; the other starts from a
 * single pid and climbs through its parents. The climbing cases run against a list that counts its
 * lookups and against one that has only a snapshot, so both ways must give the same answers.
 */
#include "quom/discovery.hpp"

#include "fake_platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quom {
namespace {

// Goes in the last field of an entry. An entry that leaves the field out belongs to this user.
constexpr bool kOtherUser = false;

// Keeps the order of the entries, so the comparisons below check order as well as content.
std::vector<uint32_t> pids_of(const std::vector<ProcessEntry>& entries) {
    std::vector<uint32_t> pids;
    for (const auto& entry : entries) pids.push_back(entry.pid);
    return pids;
}

TEST(AppInstances, EachCopyOfThisUsersAppOnce) {
    struct Case {
        const char* what;
        std::vector<ProcessEntry> processes;
        std::vector<uint32_t> roots;
    };
    // A process is a root when its parent is not a matching process of this user. In the mixed
    // case 60 counts because its parent 50 is another user's, 61 does not because it sits below
    // 60, and 80 counts because its parent is firefox. Names match without regard to case or the
    // `.exe` ending, but only whole: `DiscordCanary` is another app.
    const Case cases[] = {
        {"nothing runs", {}, {}},
        {"two copies, each with a helper",
         {{"Discord", 100, 1}, {"Discord", 101, 100}, {"Discord", 200, 1}, {"Discord", 201, 200}},
         {100, 200}},
        {"helpers of the same name below one copy",
         {{"Discord", 102, 101}, {"Discord", 101, 100}, {"Discord", 100, 10}, {"bash", 10, 1}},
         {100}},
        {"only another user runs it", {{"Discord", 100, 1, kOtherUser}, {"Discord", 101, 100, kOtherUser}}, {}},
        {"ours, another user's, and ours started by another user's copy, in the list's order",
         {{"discord", 300, 10},
          {"bash", 10, 1},
          {"Discord", 50, 1, kOtherUser},
          {"Discord", 60, 50},
          {"Discord", 61, 60},
          {"firefox", 70, 10},
          {"Discord", 80, 70}},
         {300, 60, 80}},
        {"another app only", {{"zoom", 100, 1}, {"DiscordCanary", 101, 1}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pids_of(app_instances(c.processes, "Discord.exe")), c.roots) << c.what;
}

// Answers lookups from a table and counts what it is asked, so a test can tell that the
// whole list was never read.
class CountingProcesses final : public ProcessList {
public:
    explicit CountingProcesses(std::vector<ProcessEntry> processes) { table_.set(std::move(processes)); }
    std::vector<ProcessEntry> snapshot() override {
        ++snapshots;
        return table_.snapshot();
    }
    std::optional<ProcessEntry> lookup(uint32_t pid) override {
        ++lookups;
        return table_.lookup(pid);
    }
    int snapshots = 0;
    int lookups = 0;

private:
    fake::TableProcessList table_;
};

// Has only a snapshot, so lookups take the interface's own way through it.
class SnapshotOnlyProcesses final : public ProcessList {
public:
    explicit SnapshotOnlyProcesses(std::vector<ProcessEntry> processes) : processes_(std::move(processes)) {}
    std::vector<ProcessEntry> snapshot() override { return processes_; }

private:
    std::vector<ProcessEntry> processes_;
};

// Entries are name, pid and parent pid. 102 climbs through 101 to 100 and so belongs to the app.
// 202 is ours, but its chain ends at another user's copy. 300 and 301 are each other's parent, 400
// is its own, and 600 names a parent that is not in the table.
const std::vector<ProcessEntry> kMachine = {
    {"systemd", 1, 0, kOtherUser},
    {"bash", 10, 1},
    {"Discord", 100, 10},
    {"electron-audio", 101, 100},
    {"pacat", 102, 101},
    {"Discord", 200, 1, kOtherUser},
    {"audio-helper", 201, 200, kOtherUser},
    {"pacat", 202, 201},
    {"loop-a", 300, 301},
    {"loop-b", 301, 300},
    {"own-parent", 400, 400},
    {"firefox", 500, 10},
    {"orphan", 600, 999},
};

struct BelongsCase {
    const char* what;
    uint32_t pid;
    bool belongs;
};

const BelongsCase kBelongsCases[] = {
    {"the app itself", 100, true},
    {"its child", 101, true},
    {"its grandchild", 102, true},
    {"another user's copy", 200, false},
    {"a child of another user's copy", 201, false},
    {"our process below another user's copy", 202, false},
    {"an unrelated process", 500, false},
    {"the shell that started the app", 10, false},
    {"a parent cycle", 300, false},
    {"its own parent", 400, false},
    {"a gone process", 999, false},
    {"a process whose parent is gone", 600, false},
    {"no process", 0, false},
};

TEST(BelongsToApp, WalksUpOneProcessAtATime) {
    for (const auto& c : kBelongsCases) {
        CountingProcesses processes(kMachine);
        EXPECT_EQ(belongs_to_app(processes, c.pid, "Discord.exe"), c.belongs) << c.what;
        EXPECT_EQ(processes.snapshots, 0) << c.what;
        // Bounds the climb, so the parent cycle and the process that is its own parent must come
        // to an end too.
        EXPECT_LE(processes.lookups, 64) << c.what;
    }
}

TEST(BelongsToApp, ListsWithoutLookupsSearchTheirSnapshot) {
    SnapshotOnlyProcesses processes(kMachine);
    for (const auto& c : kBelongsCases) EXPECT_EQ(belongs_to_app(processes, c.pid, "Discord.exe"), c.belongs) << c.what;
}

TEST(BelongsToApp, GivesUpSixtyFourStepsUp) {
    // The app at pid 1000, then a chain of helpers each below the previous one.
    std::vector<ProcessEntry> chain = {{"Discord", 1000, 1}};
    for (uint32_t pid = 1001; pid <= 1070; ++pid) chain.push_back({"helper", pid, pid - 1});
    struct Case {
        uint32_t pid;
        bool belongs;
    };
    // The limit counts the starting process: 1063 is 63 steps below 1000, so reaching the app
    // takes 64 lookups. 1064 would need a 65th and is given up.
    const Case cases[] = {{1001, true}, {1063, true}, {1064, false}, {1070, false}};
    for (const auto& c : cases) {
        CountingProcesses processes(chain);
        EXPECT_EQ(belongs_to_app(processes, c.pid, "Discord.exe"), c.belongs) << c.pid;
        EXPECT_LE(processes.lookups, 64) << c.pid;
    }
}

// Checks the fake that the other tests lean on. Another user's entry comes back with its flag
// intact, so leaving such processes out is up to the code under test.
TEST(TableProcessList, LooksUpOneEntryAsGiven) {
    fake::TableProcessList table;
    table.set(kMachine);
    struct Case {
        uint32_t pid;
        std::optional<ProcessEntry> entry;
    };
    const Case cases[] = {
        {100, ProcessEntry{"Discord", 100, 10}},
        {200, ProcessEntry{"Discord", 200, 1, kOtherUser}},
        {999, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(table.lookup(c.pid), c.entry) << c.pid;
}

}  // namespace
}  // namespace quom
