/*
 * Runs the single-instance lock against real files in a fresh temporary folder for each test.
 * Acquiring either takes the lock and opens a listening socket, or reports that another holder has
 * it; a separate check only asks whether it is held. The tests follow the lock from the first
 * holder to the next, including what a crash, a brief probe or a folder with loose permissions
 * leaves in the way.
 */
#include "instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quom::shell {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's in place, so the pattern must be a
        // writable string.
        std::string pattern = (fs::temp_directory_path() / "quom-instance-XXXXXX").string();
        runtime_ = fs::path(::mkdtemp(pattern.data()));
        paths_ = instance_paths(runtime_);
    }
    void TearDown() override { fs::remove_all(runtime_); }

    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

    fs::path runtime_;
    InstancePaths paths_;
};

TEST_F(InstanceLockTest, TheFirstTakesTheLockAndListensPrivately) {
    auto first = InstanceLock::acquire(paths_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->outcome(), InstanceLock::Outcome::Acquired);
    EXPECT_EQ(mode_of(paths_.folder), 0700U);
    EXPECT_EQ(mode_of(paths_.socket) & 077U, 0U) << "only the owner may connect";
    EXPECT_TRUE(instance_lock_is_held(paths_));
    const int socket = first->take_listening_socket();
    EXPECT_GE(socket, 0);
    // The socket is handed over once and is then the caller's to close; later calls give -1.
    EXPECT_EQ(first->take_listening_socket(), -1);
    ::close(socket);
}

TEST_F(InstanceLockTest, AStartingInstanceIsNotFooledByACommandLineProbe) {
    // A command-line call checks the lock (a shared hold) just as the instance starts.
    fs::create_directories(paths_.folder);
    const int probe = ::open(paths_.lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(probe, 0);
    // A shared hold is enough to make an exclusive flock fail for as long as it lasts.
    ASSERT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
    // Lets go after 30 ms, so acquire has to try for longer than that before it reports another
    // holder.
    std::thread probe_ends([probe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::close(probe);
    });
    auto starting = InstanceLock::acquire(paths_);
    probe_ends.join();
    ASSERT_TRUE(starting) << starting.error();
    EXPECT_EQ(starting->outcome(), InstanceLock::Outcome::Acquired);
    EXPECT_GE(starting->take_listening_socket(), 0);
}

TEST_F(InstanceLockTest, ASecondFindsItHeldUntilTheFirstEnds) {
    {
        auto first = InstanceLock::acquire(paths_);
        ASSERT_TRUE(first);
        // Both attempts come from one process, yet the second must still find the lock held.
        auto second = InstanceLock::acquire(paths_);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->outcome(), InstanceLock::Outcome::HeldByAnother);
        EXPECT_EQ(second->take_listening_socket(), -1);
    }
    // The first lock went out of scope with the block above, which must free the lock and remove
    // the socket.
    EXPECT_FALSE(instance_lock_is_held(paths_));
    EXPECT_FALSE(fs::exists(paths_.socket)) << "the first removes its socket";
    auto third = InstanceLock::acquire(paths_);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->outcome(), InstanceLock::Outcome::Acquired);
}

TEST_F(InstanceLockTest, ASocketLeftByACrashedInstanceIsReplaced) {
    fs::create_directories(paths_.folder);
    fs::permissions(paths_.folder, fs::perms::owner_all);
    // A plain file stands in for the stale socket: bind fails on any path that already exists.
    std::ofstream(paths_.socket) << "left behind";
    auto lock = InstanceLock::acquire(paths_);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(lock->outcome(), InstanceLock::Outcome::Acquired);
    EXPECT_TRUE(fs::is_socket(paths_.socket));
}

TEST_F(InstanceLockTest, AFolderOpenToOthersIsClosedAgain) {
    // Set with chmod because the mode given at creation would be narrowed by the umask.
    fs::create_directories(paths_.folder);
    ::chmod(paths_.folder.c_str(), 0777);
    auto lock = InstanceLock::acquire(paths_);
    ASSERT_TRUE(lock);
    EXPECT_EQ(mode_of(paths_.folder), 0700U);
}

TEST_F(InstanceLockTest, NoLockFileMeansNoInstance) { EXPECT_FALSE(instance_lock_is_held(paths_)); }

}  // namespace
}  // namespace quom::shell
