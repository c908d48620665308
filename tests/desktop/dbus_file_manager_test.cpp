/*
 * Checks what a reveal request leads to: a ShowItems call on the session bus, or, when that gets
 * no good answer, the containing folder opened by the default app. FakeFileManager plays the bus
 * side on its own connection and records calls, while FakeOpener records launches made in a
 * separate process. Bus callbacks arrive through the default main context, so a test has to turn
 * it, with run_main_loop_until or wait_for_launches, before it looks at either record.
 */
#include "dbus_file_manager.hpp"

#include "fake_opener.hpp"
#include "glib_handles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quom::linux_platform {
namespace {

using desktop_test::FakeOpener;
using desktop_test::path_of_argument;
using desktop_test::run_main_loop_until;
using desktop_test::TempDir;

// Opens a private connection rather than GLib's shared one, so the fake file manager and the code
// under test are separate bus clients and closing one leaves the other working. Errors are
// dropped: a missing address and a failed connection both come back as null.
GObjectPtr<GDBusConnection> connect_to_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return nullptr;
    return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

struct ShowItemsCall {
    std::vector<std::string> uris;
    std::string startup_id;
};

enum class Answer { Shows, Fails };

// A file manager played by the test on its own connection.
class FakeFileManager {
public:
    // Calls are dispatched on the main context and `calls` is read on the test's thread, which
    // turns that context, so no lock is needed. GLib keeps `this` as callback data, so the object
    // must stay at one address until it is destroyed.
    FakeFileManager(Answer answer) : bus_(connect_to_session_bus()), answer_(answer) {
        // GDBus checks incoming arguments against this description before the handler runs, which
        // lets the handler unpack them without testing their types.
        static const char* kXml = R"XML(
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems">
    <arg name="URIs" type="as" direction="in"/><arg name="StartupId" type="s" direction="in"/>
  </method>
</interface></node>)XML";
        info_.reset(g_dbus_node_info_new_for_xml(kXml, nullptr));
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeFileManager*>(data);
                const gchar** uris = nullptr;
                const gchar* startup_id = nullptr;
                // The `&` formats borrow the strings from `parameters`; only the array holding
                // them is allocated. That is why the strings are copied into the call and g_free
                // releases just the array.
                g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
                ShowItemsCall call;
                for (const gchar** uri = uris; uri && *uri; ++uri) call.uris.emplace_back(*uri);
                call.startup_id = startup_id;
                g_free(uris);
                self->calls.push_back(call);
                // Each return function consumes the invocation, so exactly one may run per call.
                // The call is recorded before the reply, so a refused call is listed too.
                if (self->answer_ == Answer::Fails)
                    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "cannot show");
                else
                    g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // The object is registered before the name is requested, so whoever sees the name on the
        // bus also finds the object behind it.
        registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/FileManager1",
                                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(
            bus_.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeFileManager*>(data)->named_ = true; },
            nullptr, this, nullptr);
        // Owning a name is asynchronous. Without this wait a test could reveal an item before the
        // bus knows of a file manager, and get the fallback instead.
        EXPECT_TRUE(run_main_loop_until([&] { return named_; }));
    }
    // Undoes the constructor in reverse: the name goes first, so no new calls are routed here
    // while the object is being removed.
    ~FakeFileManager() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_.get(), registration_);
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }

    void answer_with(Answer answer) { answer_ = answer; }

    std::vector<ShowItemsCall> calls;

private:
    GObjectPtr<GDBusConnection> bus_;
    Answer answer_;
    GDBusNodeInfoPtr info_;
    guint registration_ = 0;
    guint owner_ = 0;
    bool named_ = false;
};

class DBusFileManagerTest : public ::testing::Test {
protected:
    // One opener serves the whole suite because a second would point the XDG variables at folders
    // GIO no longer reads. SetUp therefore clears its records rather than making a new one.
    static void SetUpTestSuite() { opener_ = new FakeOpener; }
    static void TearDownTestSuite() { delete opener_; }
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run these tests with tests/desktop/run.sh";
        opener_->forget_launches();
        bus_ = connect_to_session_bus();
        ASSERT_TRUE(bus_);
        clip_ = clips_.path() / "c1700000000000";
        std::filesystem::create_directories(clip_);
        std::ofstream(clip_ / "voice.wav") << "RIFF";
    }

    // Reveals from another thread, as command handlers do, while the main loop runs.
    static void reveal_from_worker(DBusFileManager& file_manager, const std::filesystem::path& path) {
        // The main loop stands still during the join, so reveal() has to return without needing
        // it; a reveal that waited for a reply dispatched there would hang the test.
        std::thread worker([&] { file_manager.reveal(path); });
        worker.join();
    }

    // The path must be absolute: GLib returns null for a relative one, and a string cannot be
    // built from that.
    static std::string uri_of(const std::filesystem::path& path) {
        GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        return uri.get();
    }

    static inline FakeOpener* opener_ = nullptr;
    GObjectPtr<GDBusConnection> bus_;
    TempDir clips_;
    std::filesystem::path clip_;
};

TEST_F(DBusFileManagerTest, AFileManagerShowsTheItem) {
    FakeFileManager file_manager(Answer::Shows);
    DBusFileManager reveal(bus_.get());
    struct Case {
        std::filesystem::path given;
        std::filesystem::path shown;
    };
    // A trailing slash must not reach the file manager: "c1700000000000/" is expected as the URI
    // of "c1700000000000".
    const Case cases[] = {
        {clip_ / "voice.wav", clip_ / "voice.wav"},
        {clip_, clip_},
        {clip_.string() + "/", clip_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        file_manager.calls.clear();
        reveal_from_worker(reveal, c.given);
        ASSERT_TRUE(run_main_loop_until([&] { return !file_manager.calls.empty(); }));
        ASSERT_EQ(file_manager.calls.size(), 1u);
        EXPECT_EQ(file_manager.calls[0].uris, (std::vector<std::string>{uri_of(c.shown)}));
        EXPECT_EQ(file_manager.calls[0].startup_id, "");
    }
    // Replies are handled in order: once a refused call has fallen back to opening its
    // folder, the answered calls above have been handled, and none of them opened one.
    file_manager.answer_with(Answer::Fails);
    reveal.reveal(clip_ / "voice.wav");
    ASSERT_TRUE(opener_->wait_for_launches(1));
    auto launches = opener_->launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(path_of_argument(launches[0].at(0)), clip_.string());
}

TEST_F(DBusFileManagerTest, WithoutAnAnsweringFileManagerTheContainingFolderOpens) {
    struct Case {
        const char* situation;
        std::optional<Answer> file_manager;  // nullopt: none on the bus
        bool with_bus;
    };
    const Case situations[] = {
        {"no file manager on the bus", std::nullopt, true},
        {"the file manager fails", Answer::Fails, true},
        {"no session bus", std::nullopt, false},
    };
    for (const Case& situation : situations) {
        SCOPED_TRACE(situation.situation);
        // Built in place by emplace, since the fake cannot move. It leaves the bus at the end of
        // each round, so the next situation starts with the name free.
        std::optional<FakeFileManager> file_manager;
        if (situation.file_manager) file_manager.emplace(*situation.file_manager);
        DBusFileManager reveal(situation.with_bus ? bus_.get() : nullptr);
        struct Item {
            std::filesystem::path given;
            std::filesystem::path opened;
        };
        // For a folder the parent opens, not the folder itself. With a trailing slash, a plain
        // parent_path() would only drop the slash and give the clip folder.
        const Item items[] = {
            {clip_ / "voice.wav", clip_},
            {clip_, clips_.path()},
            {clip_.string() + "/", clips_.path()},
        };
        for (const Item& item : items) {
            SCOPED_TRACE(item.given);
            opener_->forget_launches();
            reveal_from_worker(reveal, item.given);
            ASSERT_TRUE(opener_->wait_for_launches(1));
            auto launches = opener_->launches();
            ASSERT_EQ(launches.size(), 1u);
            ASSERT_EQ(launches[0].size(), 1u);
            EXPECT_EQ(path_of_argument(launches[0][0]), item.opened.string());
        }
    }
}

TEST_F(DBusFileManagerTest, WhenNothingOpensTheFolderTheCallerIsToldWhereToLook) {
    std::vector<std::filesystem::path> told;
    DBusFileManager reveal(bus_.get(), [&](const std::filesystem::path& folder) { told.push_back(folder); });
    // No file manager, but the folder opens: nobody needs telling.
    reveal_from_worker(reveal, clip_ / "voice.wav");
    // Waiting here ties the first launch to the first reveal, so the final count of one shows that
    // the second reveal launched nothing.
    ASSERT_TRUE(opener_->wait_for_launches(1));
    // A folder that is gone opens in nothing: the caller hears which one it was.
    const std::filesystem::path gone = clips_.path() / "c1600000000000";
    reveal_from_worker(reveal, gone / "voice.wav");
    ASSERT_TRUE(run_main_loop_until([&] { return !told.empty(); }));
    EXPECT_EQ(told, (std::vector<std::filesystem::path>{gone}));
    EXPECT_EQ(opener_->launches().size(), 1u);
}

// Works on the text of paths that need not exist: "c1/exports/../voice.wav" becomes "c1/voice.wav"
// before the last part is dropped, and the root is its own container.
TEST(ContainingFolder, IsTheParentOfFilesAndFolders) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/me/Music/QUOM/c1/voice.wav", "/home/me/Music/QUOM/c1"},
        {"/home/me/Music/QUOM/c1", "/home/me/Music/QUOM"},
        {"/home/me/Music/QUOM/c1/", "/home/me/Music/QUOM"},
        {"/home/me/Music/QUOM/c1/exports/../voice.wav", "/home/me/Music/QUOM/c1"},
        {"/", "/"},
    };
    for (auto [path, folder] : cases) EXPECT_EQ(containing_folder(path), std::filesystem::path(folder)) << path;
}

}  // namespace
}  // namespace quom::linux_platform
