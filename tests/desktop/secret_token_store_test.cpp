// The private test bus starts no services, so no Secret Service answers here: the store
// must keep the token in its owner-only file. One test puts a gnome-keyring on the bus
// and stops it, a Secret Service that never answers.
#include "secret_token_store.hpp"

#include "desktop_test_support.hpp"
#include "glib_handles.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace quom::linux_platform {
namespace {

namespace fs = std::filesystem;
using desktop_test::run_main_loop_until;

// A file that cannot be opened gives an empty string, which fails the exact comparisons below.
std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the permission bits and drops the file type. A failed stat gives 0, which matches neither
// 0600 nor 0700.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

TEST(SecretTokenStore, WithoutASecretServiceTheTokenLivesInAnOwnerOnlyFile) {
    quom::test::TempDir dir;
    const fs::path file = dir.path() / "data" / "com.tarnbridge.quom" / "tokens.json";
    // The parent folders do not exist yet; storing the first token has to create them.
    SecretTokenStore store("http://127.0.0.1:8787", {file, file.parent_path() / "keyring.json"});

    // A read has three outcomes: an error, success without a token, and success with one. The
    // first check rules out the error, the second expects no token.
    auto none = store.read_token();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    ASSERT_TRUE(store.store_token("tok-one"));
    auto read = store.read_token();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>("tok-one"));
    EXPECT_EQ(mode_of(file), 0600U);
    EXPECT_EQ(mode_of(file.parent_path()), 0700U);
    // The file is a JSON object from service address to token, indented by two spaces and closed
    // with a line feed.
    EXPECT_EQ(file_text(file), "{\n  \"http://127.0.0.1:8787\": \"tok-one\"\n}\n");

    ASSERT_TRUE(store.store_token("tok-two"));
    EXPECT_EQ(*store.read_token(), std::optional<std::string>("tok-two"));

    ASSERT_TRUE(store.forget_token());
    EXPECT_FALSE(*store.read_token());
    // Forgetting the only token removes the file as well and leaves no empty object behind.
    EXPECT_FALSE(fs::exists(file));
    // Forgetting again, with nothing stored, is no failure.
    EXPECT_TRUE(store.forget_token());
}

TEST(SecretTokenStore, EachServiceKeepsItsOwnToken) {
    quom::test::TempDir dir;
    const fs::path file = dir.path() / "tokens.json";
    // Both stores share one file and differ only in the address, which is the key of their entry.
    SecretTokenStore local("http://127.0.0.1:8787", {file, dir.path() / "keyring.json"});
    SecretTokenStore hosted("https://quom.example.org", {file, dir.path() / "keyring.json"});

    ASSERT_TRUE(local.store_token("local-token"));
    ASSERT_TRUE(hosted.store_token("hosted-token"));
    EXPECT_EQ(*local.read_token(), std::optional<std::string>("local-token"));
    EXPECT_EQ(*hosted.read_token(), std::optional<std::string>("hosted-token"));

    // Only this store's entry goes. The file stays, because the other address still has a token in
    // it.
    ASSERT_TRUE(local.forget_token());
    EXPECT_FALSE(*local.read_token());
    EXPECT_EQ(*hosted.read_token(), std::optional<std::string>("hosted-token"));
    EXPECT_EQ(file_text(file), "{\n  \"https://quom.example.org\": \"hosted-token\"\n}\n");
}

// gnome-keyring's Secret Service on this run's bus, stopped (SIGSTOP) once it owns its
// name: every call to it waits for ever.
class StoppedKeyring {
public:
    explicit StoppedKeyring(const fs::path& data) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
        // Keeps the daemon's own files in the test's temporary folder and out of the user's data
        // folder.
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data.c_str(), TRUE);
        // In the foreground the daemon stays in the spawned process, so the signals sent below
        // reach it.
        process_.reset(g_subprocess_launcher_spawn(launcher, nullptr, "gnome-keyring-daemon", "--foreground",
                                                   "--components=secrets", nullptr));
        g_object_unref(launcher);
        EXPECT_TRUE(process_);
        GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        EXPECT_TRUE(run_main_loop_until([&] {
            GVariantPtr owned(g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr));
            gboolean has_owner = FALSE;
            // A failed call leaves owned null and counts as no owner, so the polling simply goes
            // on.
            if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
            return has_owner != FALSE;
        }));
        // Stopping it before it owns the name would leave nobody to wait for. A stopped process
        // keeps its bus connection, and with it the name.
        if (process_) g_subprocess_send_signal(process_.get(), SIGSTOP);
    }
    ~StoppedKeyring() {
        if (!process_) return;
        g_subprocess_send_signal(process_.get(), SIGCONT);
        g_subprocess_force_exit(process_.get());
        // Reaps the daemon, so that none is left on the bus for the next test.
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;

private:
    GObjectPtr<GSubprocess> process_;
};

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Far longer than any wait these stores may make, far shorter than a hang.
constexpr seconds kBound{15};

TEST(SecretTokenStore, ASecretServiceThatNeverAnswersHoldsNoCallPastItsPatience) {
    quom::test::TempDir dir;
    // Declared after dir and so destroyed before it: the daemon has ended by the time its data
    // folder is removed.
    StoppedKeyring keyring(dir.path() / "keyring-data");
    const fs::path file = dir.path() / "tokens.json";
    // Taken once the keyring is up, so the daemon's start does not count against the bound.
    const auto started = steady_clock::now();
    {
        // The inner block puts the store's destructor inside the measured time. Waits of half a
        // second leave ample room below the 15 seconds.
        SecretTokenStore store("http://127.0.0.1:8787", {file, dir.path() / "keyring.json"}, milliseconds(500));
        ASSERT_TRUE(store.store_token("tok-one"));
        EXPECT_EQ(*store.read_token(), std::optional<std::string>("tok-one"));
        EXPECT_EQ(mode_of(file), 0600U);
        // Ending the store does not wait for the calls still out.
    }
    EXPECT_LT(steady_clock::now() - started, kBound);
}

TEST(SecretTokenStore, StopWaitingEndsAWaitForTheKeyringAtOnce) {
    quom::test::TempDir dir;
    StoppedKeyring keyring(dir.path() / "keyring-data");
    const fs::path file = dir.path() / "tokens.json";
    // The patience alone would outlast the bound.
    SecretTokenStore store("http://127.0.0.1:8787", {file, dir.path() / "keyring.json"}, seconds(60));
    const auto started = steady_clock::now();
    // The call has to come from a second thread, as this one is held inside store_token. The 300
    // milliseconds give it time to begin its wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(300));
        store.stop_waiting();
    });
    // Cutting the wait short is no failure: the token goes to the file, as the last check
    // confirms.
    ASSERT_TRUE(store.store_token("tok-one"));
    stopper.join();
    // With 60 seconds of patience, staying under 15 is possible only if stop_waiting ended the
    // wait.
    EXPECT_LT(steady_clock::now() - started, kBound);
    EXPECT_EQ(file_text(file), "{\n  \"http://127.0.0.1:8787\": \"tok-one\"\n}\n");
}

}  // namespace
}  // namespace quom::linux_platform
