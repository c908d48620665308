// The updater against the real Service on loopback: release manifests in its releases
// folder, artefacts from a small file server beside it, every one signed in the test with
// keys made by `minisign -G -W`. After each failure the installed tree and `current` are
// as they were.

#include "curl_updater.hpp"
#include "fake_platform.hpp"
#include "quom/update_manager.hpp"
#include "quom/version.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quom::linux_platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file that cannot be opened gives an empty string, not an error. The wait for the Service's log
// relies on that, as the log may not exist yet at the first look.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes the missing parent folders, so a test can remove a whole release folder and publish into
// it again. The stream is a temporary and closes at the end of the statement, so the bytes are in
// the file before the next step reads it.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the status from the shell, which is 0 when the command succeeded. The output is dropped,
// so a failure shows up just in that status.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Meant for paths without a single quote in them. Text that may hold one goes through shell_word
// instead.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The manifest just published is offered, and `pending` now holds it.
::testing::AssertionResult offered(CurlUpdater& updater, PendingUpdate& pending) {
    auto offer = check_update(updater, pending, kApplicationIdentifier);
    if (!offer.ok()) return ::testing::AssertionFailure() << offer.error();
    // No offer is a successful check with a null result, so it has to be told apart from an error
    // and turned into a failure here.
    if (offer->is_null()) return ::testing::AssertionFailure() << "no update was offered";
    return ::testing::AssertionSuccess();
}

// Everything the tests share: keys, the Service, the artefact server.
class UpdateWorld : public testing::Test {
protected:
    // Runs once for UpdateWorld's own tests and once more for InstallCases, which inherits it. The
    // shared objects are therefore plain pointers, made here and deleted in TearDownTestSuite,
    // rather than statics built once.
    static void SetUpTestSuite() {
        world_ = new TempDir();
        // The wait in start_service ends as soon as the address is not empty. An address kept from
        // an earlier suite would end it at once and point the tests at a Service that has been
        // stopped.
        service_url_.clear();
        const fs::path keys = dir() / "keys";
        fs::create_directories(keys);
        // Two key pairs without a password: the updater is normally given the first as its public
        // key, and the second stands for a valid signature by somebody else.
        for (const char* name : {"trusted", "other"}) {
            ASSERT_EQ(run("minisign -G -W -p " + quoted(keys / (std::string(name) + ".pub")) + " -s " +
                          quoted(keys / (std::string(name) + ".key"))),
                      0)
                << "minisign -G";
        }
        fs::create_directories(artefacts());
        start_artefact_server();
        start_service();
    }

    static void TearDownTestSuite() {
        // A failed fork leaves -1, and kill with -1 would signal each process the user may signal,
        // so the number is checked first. The waitpid collects the ended child.
        if (service_pid_ > 0) {
            kill(service_pid_, SIGTERM);
            waitpid(service_pid_, nullptr, 0);
        }
        // The order matters: stop makes the listening call return, join waits for that, and only
        // then may the thread object and the server go. Deleting a thread that was not joined
        // would end the program. The folder goes last, since both servers read from it.
        files_->stop();
        files_thread_->join();
        delete files_thread_;
        delete files_;
        delete world_;
    }

    void SetUp() override {
        // The Service and its folder outlive a single test, so manifests of the previous test are
        // cleared here. Otherwise one of them could be offered in this test.
        fs::remove_all(releases());
        fs::create_directories(releases() / "linux" / "x86_64");
        root_ = std::make_unique<TempDir>();
        // The running copy: version 0.2.1's folder, linked as `current`.
        write_file(root() / "versions" / std::string(kVersion) / "bin" / "quom", "running");
        fs::permissions(root() / "versions" / std::string(kVersion) / "bin" / "quom", fs::perms::owner_all);
        // The link target is relative to the install folder, in the same form as the
        // versions/0.3.0 that the tests expect after a switch.
        fs::create_directory_symlink(fs::path("versions") / std::string(kVersion), root() / "current");
    }

    static const fs::path& dir() { return world_->path(); }
    static fs::path artefacts() { return dir() / "artefacts"; }
    static fs::path releases() { return dir() / "service" / "releases"; }
    const fs::path& root() const { return root_->path(); }

    // The route chooses how the server delivers the artefact: whole, chunked, cut short, refused
    // or redirected. The name is the same file in each case.
    static std::string files_url(const std::string& route, const std::string& name) {
        return "http://127.0.0.1:" + std::to_string(files_port_) + "/" + route + "/" + name;
    }

    // A release tarball holding bin/quom (and whatever `extra` adds), signed with `key`.
    static std::string make_release(const std::string& name, const std::string& key = "trusted",
                                    const std::string& program = "#!/bin/sh\necho new\n") {
        const fs::path tree = dir() / "trees" / name;
        // Starts from an empty tree, so files of an earlier release with the same name do not end
        // up in this tarball.
        fs::remove_all(tree);
        write_file(tree / "bin" / "quom", program);
        fs::permissions(tree / "bin" / "quom", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        write_file(tree / "share" / "applications" / "com.tarnbridge.quom.desktop", "[Desktop Entry]\n");
        // With -C the entries are stored as bin/... and share/..., without the path of the test's
        // folder in front of them.
        EXPECT_EQ(run("tar -C " + quoted(tree) + " -czf " + quoted(artefacts() / name) + " bin share"), 0);
        return sign(name, key);
    }

    // The signature file's text of an artefact.
    static std::string sign(const std::string& name, const std::string& key = "trusted") {
        const fs::path signature = artefacts() / (name + ".minisig");
        // Removes an older signature first. If signing fails, the text returned is then empty
        // rather than the signature of earlier bytes.
        fs::remove(signature);
        EXPECT_EQ(run("minisign -S -s " + quoted(dir() / "keys" / (key + ".key")) + " -m " +
                      quoted(artefacts() / name) + " -x " + quoted(signature) + " -t 'QUOM release'"),
                  0);
        return read_file(signature);
    }

    static std::string base64_of(const std::string& text) {
        // printf adds no line end of its own and -w0 keeps the output on one line, so the result
        // is the encoded text and nothing else.
        return read_pipe("printf %s " + shell_word(text) + " | base64 -w0");
    }

    // The Service reads its releases from this folder, so writing the file is the whole act of
    // publishing. Reusing a file name replaces that release, while another name puts a second one
    // beside it.
    static void publish(const std::string& file_name, Json manifest) {
        write_file(releases() / "linux" / "x86_64" / file_name, to_compact_text(manifest));
    }

    // A manifest with the fields of an ordinary release for QUOM. Tests then change or erase
    // single keys to get the unusual ones. The signature is passed as the text of the signature
    // file and encoded here.
    static Json manifest(const std::string& version, const std::string& url, const std::string& signature) {
        Json json = Json::object();
        json["version"] = version;
        json["notes"] = "Faster clips";
        json["pub_date"] = "2026-12-13T12:00:00Z";
        json["url"] = url;
        json["signature"] = base64_of(signature);
        json["bundle_id"] = "com.tarnbridge.quom";
        return json;
    }

    // Builds an updater for the copy that SetUp installed. The endpoint ends in the running
    // version, and the running program lies under the install folder's versions, which is what
    // makes this copy updatable. Naming the other key gives an updater that does not trust the
    // usual signatures.
    CurlUpdater updater(const std::string& key = "trusted") const {
        UpdaterConfig config;
        config.endpoint = service_url_ + "/api/update/linux/x86_64/" + std::string(kVersion);
        config.public_key = read_file(dir() / "keys" / (key + ".pub"));
        config.install_root = root();
        config.running_executable = root() / "versions" / std::string(kVersion) / "bin" / "quom";
        // Bounds how long a download that stops moving can hold up a test.
        config.stall_timeout = std::chrono::seconds(5);
        return CurlUpdater(config);
    }

    // Every entry under the install folder, with the target of each link.
    std::vector<std::string> tree() const {
        std::vector<std::string> entries;
        // Links are not followed by this iterator, so current appears as one entry, such as
        // "current -> versions/0.2.1", and its contents are not listed twice.
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            std::string line = fs::relative(entry.path(), root()).string();
            if (entry.is_symlink()) line += " -> " + fs::read_symlink(entry.path()).string();
            entries.push_back(line);
        }
        // The order of a folder listing is not fixed, so without sorting two equal trees could
        // compare as different. File contents are not part of the comparison.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    static std::string service_url_;

private:
    // Wraps text for the shell in single quotes. A quote inside closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    static std::string shell_word(const std::string& text) {
        std::string word = "'";
        for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }

    // Reads by byte count, so zero bytes and line ends are kept as they come. A command that
    // cannot be started gives an empty string.
    static std::string read_pipe(const std::string& command) {
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return out;
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        return out;
    }

    static void start_artefact_server() {
        files_ = new httplib::Server();
        // Whole files with their length.
        files_->Get("/file/(.+)", [](const httplib::Request& req, httplib::Response& res) {
            // The file is read when the request comes in, so an artefact that a test changes after
            // signing is sent in its changed form.
            const fs::path path = artefacts() / req.matches[1].str();
            if (!fs::exists(path)) {
                res.status = 404;
                return;
            }
            res.set_content(read_file(path), "application/gzip");
        });
        // Chunked: no Content-Length at all.
        files_->Get("/chunked/(.+)", [](const httplib::Request& req, httplib::Response& res) {
            // The provider is called after this handler has returned, so it shares ownership of
            // the bytes. A reference to a local string would be dangling by then.
            auto bytes = std::make_shared<std::string>(read_file(artefacts() / req.matches[1].str()));
            res.set_chunked_content_provider("application/gzip", [bytes](size_t offset, httplib::DataSink& sink) {
                // Each call sends at most 1000 bytes: a file of 2500 goes out as 1000, 1000 and
                // 500, and the fourth call, at offset 2500, ends the body.
                if (offset >= bytes->size()) {
                    sink.done();
                    return true;
                }
                sink.write(bytes->data() + offset, std::min<size_t>(1000, bytes->size() - offset));
                return true;
            });
        });
        // Announces the whole length, sends half, and hangs up.
        files_->Get("/truncated/(.+)", [](const httplib::Request& req, httplib::Response& res) {
            auto bytes = std::make_shared<std::string>(read_file(artefacts() / req.matches[1].str()));
            res.set_content_provider(bytes->size(), "application/gzip",
                                     [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The first call, at offset 0, sends the first half. The
                                         // second starts at that half and returns false, which
                                         // makes the server drop the connection before the
                                         // announced length is reached.
                                         if (offset >= bytes->size() / 2) return false;
                                         sink.write(bytes->data(), bytes->size() / 2);
                                         return true;
                                     });
        });
        files_->Get("/refused/(.+)", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
        files_->Get("/moved/(.+)", [](const httplib::Request& req, httplib::Response& res) {
            // The artefact itself comes from the whole-file route, so an updater that follows the
            // redirect still sees a length.
            res.set_redirect("/file/" + req.matches[1].str(), 302);
        });
        // Port 0 is not needed here: the library picks a free port and returns it. Binding comes
        // before the thread starts, so the port is known before a test builds an address from it.
        files_port_ = files_->bind_to_any_port("127.0.0.1");
        files_thread_ = new std::thread([] { files_->listen_after_bind(); });
        while (!files_->is_running()) std::this_thread::yield();
    }

    // Starts the Service as a child process on a port the system chooses. The child writes its log
    // to a file, and the parent reads that file to learn the port.
    static void start_service() {
        const fs::path log = dir() / "service.log";
        service_pid_ = fork();
        if (service_pid_ == 0) {
            const std::string data = (dir() / "service").string();
            // The child leaves through _exit on failure. A normal exit would run the exit handlers
            // and flush the buffers it copied from the test program.
            if (freopen(log.c_str(), "w", stderr) == nullptr) _exit(127);
            execl(QUOM_SERVICE_BINARY, QUOM_SERVICE_BINARY, "--listen", "127.0.0.1:0", "--data", data.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Looks 200 times, 50 ms apart, so it waits ten seconds at most. The loop ends early once
        // the address is known.
        for (int i = 0; i < 200 && service_url_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string text = read_file(log);
            const size_t at = text.find("listening on 127.0.0.1:");
            if (at == std::string::npos) continue;
            // The port is the run of digits after the marker. If the log ends right behind them,
            // the computed length is too large and substr stops at the end of the text.
            const size_t port_at = at + std::string("listening on 127.0.0.1:").size();
            service_url_ =
                "http://127.0.0.1:" + text.substr(port_at, text.find_first_not_of("0123456789", port_at) - port_at);
        }
        // On failure the message shows the log, which is where a Service that did not start says
        // why.
        ASSERT_FALSE(service_url_.empty()) << read_file(log);
    }

    static TempDir* world_;
    static httplib::Server* files_;
    static std::thread* files_thread_;
    static int files_port_;
    static pid_t service_pid_;
    std::unique_ptr<TempDir> root_;
};

TempDir* UpdateWorld::world_ = nullptr;
httplib::Server* UpdateWorld::files_ = nullptr;
std::thread* UpdateWorld::files_thread_ = nullptr;
int UpdateWorld::files_port_ = 0;
pid_t UpdateWorld::service_pid_ = 0;
std::string UpdateWorld::service_url_;

TEST_F(UpdateWorld, OnlyANewerReleaseIsOffered) {
    const std::string signature = make_release("offer.tar.gz");
    struct Case {
        std::string published;
        std::optional<std::string> offered;
    };
    // Each version is compared with the running 0.2.1. A release candidate of 0.2.2 is newer and
    // offered, while 0.2.1-rc.1 comes before 0.2.1 and is not. The same version is no update
    // either.
    const Case cases[] = {{"0.3.0", "0.3.0"},
                          {"0.2.2-rc.1", "0.2.2-rc.1"},
                          {"0.2.1", std::nullopt},
                          {"0.2.0", std::nullopt},
                          {"0.2.1-rc.1", std::nullopt}};
    for (const Case& c : cases) {
        // Leaves the Service with one release per case, so an earlier version cannot answer for
        // this one.
        fs::remove_all(releases() / "linux" / "x86_64");
        publish("release.json", manifest(c.published, files_url("file", "offer.tar.gz"), signature));
        auto checked = updater().check();
        ASSERT_TRUE(checked.ok()) << checked.error();
        // Settles whether there is an offer before the version is read, as reading it from an
        // empty one is not allowed.
        ASSERT_EQ(checked->has_value(), c.offered.has_value()) << c.published;
        if (c.offered) {
            EXPECT_EQ((*checked)->version, *c.offered);
        }
    }
}

TEST_F(UpdateWorld, TheOfferIsCheckedForQuomAndDescribed) {
    const std::string signature = make_release("describe.tar.gz");
    const std::string url = files_url("file", "describe.tar.gz");
    fake::RecordingShell shell;
    PendingUpdate pending;
    CurlUpdater checker = updater();

    Json good = manifest("0.3.0", url, signature);
    // Erased notes must arrive as null, and critical given as text must arrive as false, just as
    // with a scripted updater.
    good.erase("notes");
    good["critical"] = "true";
    publish("0.3.0.json", good);
    auto offer = check_update(checker, pending, kApplicationIdentifier);
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_EQ(to_compact_text(*offer), R"({"version":"0.3.0","notes":null,"critical":false})");

    // Newer offers that are not for QUOM leave 0.3.0 waiting.
    for (Json bundle_id : {Json("com.example.other"), Json(), Json(42)}) {
        Json foreign = manifest("0.4.0", url, signature);
        if (bundle_id.is_null()) {
            foreign.erase("bundle_id");
        } else {
            foreign["bundle_id"] = bundle_id;
        }
        publish("0.4.0.json", foreign);
        auto refused = check_update(checker, pending, kApplicationIdentifier);
        ASSERT_FALSE(refused.ok()) << to_compact_text(bundle_id);
        EXPECT_EQ(refused.error(), "An update was offered that isn't for QUOM, so it was ignored.");
    }
    // No new check is made here, so this installs what was left waiting. The link shows 0.3.0
    // although a release with a higher version is published.
    auto installed = install_update(checker, pending, shell);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path("versions/0.3.0"));

    // One check, two installs: the first took the update.
    auto again = install_update(checker, pending, shell);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "No update is waiting");
}

struct InstallCase {
    std::string name;
    std::string route;           // how the artefact server sends it
    std::string signed_with;     // the key that signed the artefact
    std::string trusted;         // the key the updater trusts
    std::string tamper;          // "" or "flip": one byte changes after signing
    std::string expected_error;  // "" for success
};

void PrintTo(const InstallCase& c, std::ostream* out) { *out << c.name; }

// UpdateWorld is already a test fixture, so the parameter comes from the interface class.
// TestWithParam would bring in the fixture base a second time.
class InstallCases : public UpdateWorld, public testing::WithParamInterface<InstallCase> {};

TEST_P(InstallCases, InstallOnlyWhatIsWholeAndSignedByTheTrustedKey) {
    const InstallCase& c = GetParam();
    const std::string name = c.name + ".tar.gz";
    std::string signature = make_release(name, c.signed_with);
    if (c.tamper == "flip") {
        std::string bytes = read_file(artefacts() / name);
        // One bit changes and the length stays the same, so the download itself succeeds and the
        // signature is what has to catch it.
        bytes[bytes.size() / 2] ^= 1;
        write_file(artefacts() / name, bytes);
    }
    publish("0.3.0.json", manifest("0.3.0", files_url(c.route, name), signature));
    // Taken before the check, so that anything the check or the failed install leaves behind in
    // the install folder shows up as a difference.
    const std::vector<std::string> before = tree();
    fake::RecordingShell shell;
    PendingUpdate pending;
    CurlUpdater installer = updater(c.trusted);
    ASSERT_TRUE(offered(installer, pending));
    auto installed = install_update(installer, pending, shell);

    if (!c.expected_error.empty()) {
        ASSERT_FALSE(installed.ok());
        // Compares the beginning alone, because a failed download goes on with a text that comes
        // from the transfer.
        EXPECT_TRUE(installed.error().starts_with(c.expected_error)) << installed.error();
        EXPECT_EQ(tree(), before);
        return;
    }
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path("versions/0.3.0"));
    EXPECT_EQ(read_file(root() / "current" / "bin" / "quom"), "#!/bin/sh\necho new\n");
    const auto progress = shell.events_named("update-progress");
    ASSERT_FALSE(progress.empty());
    const uint64_t size = fs::file_size(artefacts() / name);
    // The last event must have counted the entire file. Its total is null for the chunked route,
    // which announces no length, and the file's size for the others that succeed, the redirected
    // one included.
    EXPECT_EQ(progress.back().payload["got"], size);
    EXPECT_EQ(progress.back().payload["total"], c.route == "chunked" ? Json(nullptr) : Json(size));
}

// A changed file and a file signed by the wrong key give different errors, although neither is
// installed. The first three cases differ just in how the bytes arrive and must end in the same
// installed tree.
INSTANTIATE_TEST_SUITE_P(
    Updater, InstallCases,
    testing::Values(InstallCase{"whole", "file", "trusted", "trusted", "", ""},
                    InstallCase{"redirected", "moved", "trusted", "trusted", "", ""},
                    InstallCase{"without_length", "chunked", "trusted", "trusted", "", ""},
                    InstallCase{"bad_signature", "file", "trusted", "trusted", "flip",
                                "The signature verification failed"},
                    InstallCase{"another_key", "file", "other", "trusted", "",
                                "The signature was created with a different key than the one provided"},
                    InstallCase{"truncated", "truncated", "trusted", "trusted", "", "The download failed: "},
                    InstallCase{"refused", "refused", "trusted", "trusted", "",
                                "Download request failed with status: 403 Forbidden"}));

// These artefacts carry a valid signature by the trusted key, so they pass that test and must be
// turned down while unpacking or looking at the contents. Nothing of them may stay in the install
// folder.
TEST_F(UpdateWorld, ASignedTarballThatIsNotAReleaseLeavesNothingBehind) {
    struct Case {
        std::string name;
        std::string make;  // shell commands run in an empty folder, then tarred as "*"
        std::string expected_error;
    };
    const Case cases[] = {
        {"no_program", "mkdir share && echo x > share/readme", "The release does not hold the program"},
        {"climbs_out", "mkdir bin && echo x > bin/quom && chmod +x bin/quom && echo x > ../escape",
         "The release could not be unpacked"},
        {"not_a_tarball", "", "The release could not be unpacked"},
    };
    for (const Case& c : cases) {
        const fs::path work = dir() / "odd" / c.name;
        fs::remove_all(work.parent_path() / c.name);
        fs::create_directories(work / "tree");
        const std::string name = c.name + ".tar.gz";
        // An empty command means that no archive is made: plain text is written under the
        // tarball's name.
        if (c.make.empty()) {
            write_file(artefacts() / name, "this is not a tarball at all");
        } else {
            ASSERT_EQ(run("cd " + quoted(work / "tree") + " && " + c.make), 0);
            // ../escape is added with its relative name, which tar keeps with -P.
            const std::string extra = c.name == "climbs_out" ? " ../escape" : "";
            // The star takes what the commands left in the tree. For climbs_out the file one level
            // above is added by its relative name, so unpacking it as written would put it outside
            // the target folder.
            ASSERT_EQ(
                run("cd " + quoted(work / "tree") + " && tar -P -czf " + quoted(artefacts() / name) + " *" + extra), 0);
        }
        const std::string signature = sign(name);
        fs::remove_all(releases() / "linux" / "x86_64");
        publish("0.3.0.json", manifest("0.3.0", files_url("file", name), signature));
        const std::vector<std::string> before = tree();
        fake::RecordingShell shell;
        PendingUpdate pending;
        CurlUpdater installer = updater();
        ASSERT_TRUE(offered(installer, pending));
        auto installed = install_update(installer, pending, shell);
        ASSERT_FALSE(installed.ok()) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.expected_error)) << c.name << ": " << installed.error();
        EXPECT_EQ(tree(), before) << c.name;
        // The equal trees above already cover the install folder. These two lines name the places
        // where an entry that climbs one level could land.
        EXPECT_FALSE(fs::exists(root() / "escape")) << c.name;
        EXPECT_FALSE(fs::exists(root() / "versions" / "escape")) << c.name;
    }
}

// Installs three releases in a row into the same folder, since SetUp runs once per test and not
// per round. Each round has a new updater and a new pending update, but each updater still names
// 0.2.1 as the running program.
TEST_F(UpdateWorld, OnlyThePreviousVersionIsKeptAfterASwitch) {
    fake::RecordingShell shell;
    for (const char* version : {"0.3.0", "0.4.0", "0.5.0"}) {
        const std::string name = std::string("keep-") + version + ".tar.gz";
        const std::string signature = make_release(name);
        fs::remove_all(releases() / "linux" / "x86_64");
        publish("release.json", manifest(version, files_url("file", name), signature));
        PendingUpdate pending;
        CurlUpdater installer = updater();
        ASSERT_TRUE(offered(installer, pending));
        auto installed = install_update(installer, pending, shell);
        ASSERT_TRUE(installed.ok()) << installed.error();
    }
    std::vector<std::string> versions;
    for (const auto& entry : fs::directory_iterator(root() / "versions")) versions.push_back(entry.path().filename());
    // After the last switch 0.5.0 is current and 0.4.0 is the one before it. 0.3.0 was the
    // previous version one round earlier and has been removed since. Sorting makes the comparison
    // independent of the listing order.
    std::sort(versions.begin(), versions.end());
    // 0.2.1 is still the running program's folder in this test.
    EXPECT_EQ(versions, (std::vector<std::string>{"0.2.1", "0.4.0", "0.5.0"}));
    EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path("versions/0.5.0"));
}

// The release is newer, signed by the trusted key and published as usual. What differs from the
// other tests is the path of the running program, which lies outside the install folder, and that
// alone must turn the offer into null without an error.
TEST_F(UpdateWorld, ACopyOutsideTheUpdatableFolderIsNeverOffered) {
    const std::string signature = make_release("packaged.tar.gz");
    publish("0.3.0.json", manifest("0.3.0", files_url("file", "packaged.tar.gz"), signature));
    UpdaterConfig config;
    config.endpoint = service_url_ + "/api/update/linux/x86_64/" + std::string(kVersion);
    config.public_key = read_file(dir() / "keys" / "trusted.pub");
    config.install_root = root();
    config.running_executable = "/usr/bin/quom";  // where the package manager puts it
    CurlUpdater packaged(config);
    PendingUpdate pending;
    auto checked = check_update(packaged, pending, kApplicationIdentifier);
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(*checked, Json(nullptr));
}

}  // namespace
}  // namespace quom::linux_platform
