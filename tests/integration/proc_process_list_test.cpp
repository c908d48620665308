// The process list read from /proc: a real one with the fake voice app under chosen
// names, and a made-up /proc for the cases a live system cannot be made to show.

#include "audio_test_support.hpp"
#include "proc_process_list.hpp"
#include "quom/discovery.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace quom::linux_platform {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kUser = 1000;  // the user id a made-up /proc's list counts as its own
// Passed as the fourth value of a ProcessEntry, its same_user flag. Expected entries spelled with
// three values rely on the default, which has to mean the list's own user: pid 100 below is
// written that way, pid 101 needs this flag.
constexpr bool kOtherUser = false;

// Hands back a copy rather than a pointer or iterator, so callers may pass a temporary such as
// list.snapshot() and keep the result after that vector is gone. An absent pid gives an empty
// optional.
std::optional<ProcessEntry> find_pid(const std::vector<ProcessEntry>& entries, pid_t pid) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const ProcessEntry& entry) { return entry.pid == static_cast<uint32_t>(pid); });
    if (found == entries.end()) return std::nullopt;
    return *found;
}

// The pid of a process's only child, once it has one.
std::optional<pid_t> child_of(pid_t parent) {
    ProcProcessList list;
    // start() can return before the app has forked its child, so a new snapshot is taken on each
    // round. 100 rounds of 50 ms give the child about 5 seconds; after that the empty result makes
    // the caller's ASSERT fail instead of hanging.
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const auto& entry : list.snapshot()) {
            if (entry.parent_pid == static_cast<uint32_t>(parent)) return static_cast<pid_t>(entry.pid);
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The parameter is the file name the fake app runs under; parent and child are both expected to be
// listed with exactly that name.
class RunningAppName : public ::testing::TestWithParam<std::string> {};

TEST_P(RunningAppName, IsListedWithItsParent) {
    test::ToneApps apps;
    // Long delay: the app only has to exist, not to play.
    auto app = apps.start(GetParam(), 440, {"--child", "--delay-ms", "600000"});
    auto child = child_of(app.pid());
    ASSERT_TRUE(child);

    // Taken after child_of has seen the child, so one snapshot holds both processes and their
    // parent links can be checked against each other.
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
                             // Test names may hold just letters, digits and underscores, so other
                             // characters become '_'. Two names could then turn out the same,
                             // which the index prevents: "a) b" at index 3 becomes "a__b_3". The
                             // cast matters because isalnum is undefined for negative char values.
                             std::string id;
                             for (char c : name.param) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return id + "_" + std::to_string(name.index);
                         });

// Checks lookup() on live processes, then feeds the same list to belongs_to_app and app_instances.
// The app is named "Discord" but asked for as "Discord.exe", so the match has to hold without the
// extension.
TEST(ProcProcessList, FindsAChildOfThisUserWithItsParent) {
    test::ToneApps apps;
    auto app = apps.start("Discord", 440, {"--child", "--delay-ms", "600000"});
    auto child = child_of(app.pid());
    ASSERT_TRUE(child);
    ProcProcessList list;

    auto app_entry = list.lookup(static_cast<uint32_t>(app.pid()));
    auto child_entry = list.lookup(static_cast<uint32_t>(*child));

    // An optional compared with a plain entry is unequal when empty, so a failed lookup is
    // reported here without being dereferenced. With three values given, the comparison also
    // demands that the process counts as this user's own.
    EXPECT_EQ(app_entry, (ProcessEntry{"Discord", static_cast<uint32_t>(app.pid()), static_cast<uint32_t>(getpid())}));
    EXPECT_EQ(child_entry, (ProcessEntry{"Discord", static_cast<uint32_t>(*child), static_cast<uint32_t>(app.pid())}));
    EXPECT_TRUE(belongs_to_app(list, static_cast<uint32_t>(*child), "Discord.exe"));
    // This test is the parent of the app. Belonging goes from an app down to its descendants, so
    // having a matching child must not make a process part of the app.
    EXPECT_FALSE(belongs_to_app(list, static_cast<uint32_t>(getpid()), "Discord.exe"));
    // Other copies may run on this machine; this one is a root of its own, its child is not.
    auto roots = app_instances(list.snapshot(), "Discord.exe");
    EXPECT_TRUE(find_pid(roots, app.pid()));
    EXPECT_FALSE(find_pid(roots, *child));
}

// A process run under another user id; the caller must be root to start one.
class OtherUsersProcess {
public:
    // Starts setpriv, which switches the ids and then replaces itself with sleep. The pid from
    // fork therefore stays valid through both steps, and the parent remains this test process.
    explicit OtherUsersProcess(uint32_t user_id) {
        const std::string id = std::to_string(user_id);
        std::vector<std::string> arguments{"setpriv",        "--reuid=" + id, "--regid=" + id,
                                           "--clear-groups", "sleep",         "600"};
        // The pointers refer into the strings of `arguments`, which must stay alive and unchanged
        // until execvp. They are gathered before the fork, so the child has nothing left to do but
        // exec; the closing null ends the list.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execvp(argv[0], argv.data());
            // Reached when execvp fails. The child is a copy of the test program, and returning
            // would let it run the remaining tests a second time; _exit also skips the exit
            // handlers and buffered output it shares with the parent.
            _exit(127);
        }
    }
    ~OtherUsersProcess() {
        // A failed fork leaves -1 here, and kill(-1, ...) would signal every process the caller is
        // allowed to signal, which for root is nearly the whole system. Zero would address the
        // caller's own process group.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        // Collects the ended child, which would otherwise stay in /proc as a zombie for the tests
        // that follow.
        waitpid(pid_, &status, 0);
    }
    // A copy would signal and wait for the same pid twice, by which time the id could belong to
    // another process.
    OtherUsersProcess(const OtherUsersProcess&) = delete;
    OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(ProcProcessList, AnotherUsersProcessIsNotTheSameUser) {
    if (getuid() != 0) GTEST_SKIP() << "only root can start a process under another user id";
    constexpr uint32_t kNobody = 65534;
    OtherUsersProcess other(kNobody);
    ASSERT_GT(other.pid(), 0);
    ProcProcessList list;

    // setpriv changes its user and then becomes sleep; the entry is read once it has.
    std::optional<ProcessEntry> entry;
    for (int attempt = 0; attempt < 100; ++attempt) {
        entry = list.lookup(static_cast<uint32_t>(other.pid()));
        // Until both programs have been executed, the entry can still carry the name of this test
        // or of setpriv, and the first user id as well. If the time runs out, the last entry read
        // goes into the comparison below and shows what was there.
        if (entry && entry->name == "sleep") break;
        std::this_thread::sleep_for(50ms);
    }

    EXPECT_EQ(entry,
              (ProcessEntry{"sleep", static_cast<uint32_t>(other.pid()), static_cast<uint32_t>(getpid()), kOtherUser}));
    // The name matches "sleep" exactly, so the differing user is what has to make this false.
    EXPECT_FALSE(belongs_to_app(list, static_cast<uint32_t>(other.pid()), "sleep"));
    auto listed = find_pid(list.snapshot(), other.pid());
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->same_user);
    // The same process seen by a list for that user is its own.
    auto as_that_user = ProcProcessList("/proc", kNobody).lookup(static_cast<uint32_t>(other.pid()));
    ASSERT_TRUE(as_that_user);
    EXPECT_TRUE(as_that_user->same_user);
}

TEST(ProcProcessList, ListsThisProcessInPidOrder) {
    auto entries = ProcProcessList().snapshot();

    auto self = find_pid(entries, getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent_pid, static_cast<uint32_t>(getppid()));
    EXPECT_TRUE(self->same_user);
    // The expected name is read from the kernel's own link, so the test holds under whatever name
    // its executable was built.
    EXPECT_EQ(self->name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));
}

// Parent and command are separate optionals because one can be readable without the other: "82
// (short) S" ends before the parent id but still yields its command.
struct StatCase {
    std::string text;
    std::optional<uint32_t> parent;
    std::optional<std::string> command;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const StatCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class StatParsing : public ::testing::TestWithParam<StatCase> {};

// A command may itself contain spaces and parentheses, so the last ')' is the one that ends it. In
// "77 (my (voice) app) S 42 ..." stopping at the first ')' would give "my (voice" and shift the
// fields; after the last one come the state S and then the parent 42.
TEST_P(StatParsing, ReadsAfterTheLastParenthesis) {
    EXPECT_EQ(parent_pid_from_stat(GetParam().text), GetParam().parent);
    EXPECT_EQ(command_from_stat(GetParam().text), GetParam().command);
}

// A parent of 0 is a valid value and differs from having none. A negative parent is refused rather
// than wrapped into a large unsigned id, and a command without its closing parenthesis gives
// neither value.
INSTANTIATE_TEST_SUITE_P(
    Lines, StatParsing,
    ::testing::Values(StatCase{"1234 (bash) S 1 1234 1234 0 -1 4194560 ...\n", 1, "bash"},
                      StatCase{"77 (my (voice) app) S 42 77 77 0 -1\n", 42, "my (voice) app"},
                      StatCase{"78 (a) b) R 5 78 78\n", 5, "a) b"}, StatCase{"79 (x y z) Z 0 0 0\n", 0, "x y z"},
                      StatCase{"80 ()) S 9 1\n", 9, ")"}, StatCase{"garbage", std::nullopt, std::nullopt},
                      StatCase{"81 (cut", std::nullopt, std::nullopt}, StatCase{"82 (short) S", std::nullopt, "short"},
                      StatCase{"83 (neg) S -1 0", std::nullopt, "neg"}));

struct StatusCase {
    std::string text;
    std::optional<uint32_t> user_id;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class StatusParsing : public ::testing::TestWithParam<StatusCase> {};

// The Uid line lists the real, effective, saved and filesystem ids in that order, so the first
// number is the one wanted.
TEST_P(StatusParsing, ReadsTheRealUserId) { EXPECT_EQ(real_user_id_from_status(GetParam().text), GetParam().user_id); }

// "Uid:" counts just at the start of a line: the process named "Uid:\t5" is read as user 7.
// 4294967296 is one more than a uint32_t can hold and must not wrap to 0, which would be root;
// "12ab" must not pass as 12.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatusParsing,
    ::testing::Values(StatusCase{"Name:\tbash\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\nGid:\t100\n", 1000},
                      StatusCase{"Uid:\t0\t0\t0\t0\n", 0},
                      StatusCase{"Uid:\t1001\t0\t0\t0", 1001},  // setuid root: the real user counts
                      StatusCase{"Name:\tUid:\t5\nUid:\t7\t7\t7\t7\n", 7},
                      StatusCase{"Name:\tbash\nGid:\t100\n", std::nullopt}, StatusCase{"", std::nullopt},
                      StatusCase{"Uid:\t\n", std::nullopt}, StatusCase{"Uid:\t-1\t0\n", std::nullopt},
                      StatusCase{"Uid:\t4294967296\t0\n", std::nullopt}, StatusCase{"Uid:\t12ab\t0\n", std::nullopt}));

// The status file of a process whose real user id is `real` and effective one `effective`.
std::string status_of(uint32_t real, uint32_t effective) {
    // The saved and filesystem ids follow the effective one, as in a setuid program:
    // status_of(1000, 0) writes "Uid:\t1000\t0\t0\t0".
    return "Name:\tx\nUid:\t" + std::to_string(real) + "\t" + std::to_string(effective) + "\t" +
           std::to_string(effective) + "\t" + std::to_string(effective) + "\n";
}

// A made-up /proc with one folder per process.
class FakeProc {
public:
    // The pid is text so that folders which are no process, such as "self", can be made too.
    // Leaving out `exe_target` or `status` leaves that file missing.
    void add(const std::string& pid, const std::string& stat, std::optional<std::string> exe_target = {},
             std::optional<std::string> status = {}) {
        auto folder = dir_.path() / pid;
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // list reads it.
        std::ofstream(folder / "stat") << stat;
        // The link may dangle: its target is read as text and need not exist on the machine
        // running the test.
        if (exe_target) std::filesystem::create_symlink(*exe_target, folder / "exe");
        if (status) std::ofstream(folder / "status") << *status;
    }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    test::TempDir dir_;
};

TEST(ProcProcessList, NamesComeFromTheExecutableElseTheCommand) {
    FakeProc proc;
    proc.add("300", "300 (Discord) S 1 300\n", "/opt/discord/Discord", status_of(kUser, kUser));
    proc.add("20", "20 (kworker/0:1) I 2 0\n", {}, status_of(0, 0));  // no executable
    proc.add("301", "301 (ts3client_linu) S 300 301\n", "/opt/ts3/ts3client_linux_amd64", status_of(kUser, kUser));
    proc.add("302", "302 (app) S 300 302\n", "/opt/app/app-old (deleted)", status_of(kUser, kUser));  // replaced
    proc.add("self", "999 (self) S 1 1\n", "/usr/bin/self");  // not a process folder
    proc.add("303", "garbage");                               // unreadable: left out

    auto entries = ProcProcessList(proc.root(), kUser).snapshot();

    // Comparing the whole list also proves that "self" and 303 are absent, and that 20 comes first
    // although it was added after 300. "kworker/0:1" is kept whole, since a command is not a path
    // to be cut at its slash.
    EXPECT_EQ(entries, (std::vector<ProcessEntry>{{"kworker/0:1", 20, 2, kOtherUser},
                                                  {"Discord", 300, 1},
                                                  {"ts3client_linux_amd64", 301, 300},
                                                  {"app-old", 302, 300}}));
}

struct LookupCase {
    uint32_t pid;
    std::optional<ProcessEntry> entry;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << "pid " << c.pid; }

// The fixture is built anew for each parameter, so each case reads the same eight processes from a
// folder of its own.
class ProcLookup : public ::testing::TestWithParam<LookupCase> {
protected:
    ProcLookup() {
        proc_.add("100", "100 (Discord) S 1 100\n", "/opt/discord/Discord", status_of(kUser, kUser));
        proc_.add("101", "101 (Discord) S 100 100\n", "/opt/discord/Discord", status_of(kUser + 1, kUser + 1));
        proc_.add("102", "102 (helper) S 100 100\n", "/opt/discord/helper", status_of(kUser, 0));
        proc_.add("103", "103 (helper) S 100 100\n", "/opt/discord/helper", status_of(kUser + 1, kUser));
        proc_.add("104", "104 (nostatus) S 1 104\n", "/usr/bin/nostatus");
        proc_.add("105", "105 (nouid) S 1 105\n", "/usr/bin/nouid", "Name:\tnouid\nGid:\t1000\n");
        proc_.add("106", "106 (kthread) S 2 0\n", {}, status_of(kUser, kUser));
        // The link and the status are good here, so the unreadable stat text alone must keep the
        // process out.
        proc_.add("107", "garbage", "/usr/bin/garbage", status_of(kUser, kUser));
    }
    FakeProc proc_;
};

TEST_P(ProcLookup, ReadsOneProcessAsTheSnapshotDoes) {
    ProcProcessList list(proc_.root(), kUser);

    // lookup() and snapshot() must agree on each pid, including the flag for the user and the
    // cases where nothing is found; two empty optionals compare equal.
    EXPECT_EQ(list.lookup(GetParam().pid), GetParam().entry);
    auto entries = list.snapshot();
    auto listed = find_pid(entries, static_cast<pid_t>(GetParam().pid));
    EXPECT_EQ(listed, GetParam().entry);
}

// A missing status file (104) and one without a Uid line (105) both count as another user's
// process, so ownership has to be proven and is not assumed.
INSTANTIATE_TEST_SUITE_P(
    Pids, ProcLookup,
    ::testing::Values(LookupCase{100, ProcessEntry{"Discord", 100, 1}},
                      LookupCase{101, ProcessEntry{"Discord", 101, 100, kOtherUser}},  // same name, another user
                      LookupCase{102, ProcessEntry{"helper", 102, 100}},               // setuid: still the user's own
                      LookupCase{103, ProcessEntry{"helper", 103, 100, kOtherUser}},   // run by another user
                      LookupCase{104, ProcessEntry{"nostatus", 104, 1, kOtherUser}},   // user unknown
                      LookupCase{105, ProcessEntry{"nouid", 105, 1, kOtherUser}},
                      LookupCase{106, ProcessEntry{"kthread", 106, 2}},  // named by its command
                      LookupCase{107, std::nullopt},                     // unreadable
                      LookupCase{999, std::nullopt}));                   // gone

TEST(ProcProcessList, MissingProcFolderGivesAnEmptyList) {
    test::TempDir dir;
    // The missing folder must not surface as an exception either, since that would fail the test.
    EXPECT_TRUE(ProcProcessList(dir.path() / "none").snapshot().empty());
}

struct TreeCase {
    uint32_t pid;
    uint32_t root;
    bool inside;
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << "pid " << c.pid << " under " << c.root; }

class ProcessTree : public ::testing::TestWithParam<TreeCase> {};

// Just the stat files are needed here, as the walk goes by parent ids: 102 leads to 101, then to
// 100. Processes 300 and 301 name each other as parent, so the walk must notice that it gets
// nowhere and end.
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

// A process counts as inside its own tree (100 under 100), and the relation runs one way: 101 is
// under 100, but 100 is not under 101.
INSTANTIATE_TEST_SUITE_P(Pids, ProcessTree,
                         ::testing::Values(TreeCase{100, 100, true}, TreeCase{101, 100, true}, TreeCase{102, 100, true},
                                           TreeCase{102, 101, true}, TreeCase{100, 101, false},
                                           TreeCase{200, 100, false}, TreeCase{999, 100, false},  // gone
                                           TreeCase{300, 100, false},  // a loop of reused ids
                                           TreeCase{102, 1, true}));

}  // namespace
}  // namespace quom::linux_platform
