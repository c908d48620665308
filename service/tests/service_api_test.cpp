// The Service's API over real HTTP on loopback: on SQLite and on PostgreSQL with blobs on
// disk, and on SQLite with blobs in an S3 bucket (QUOM_TEST_POSTGRES holds the PostgreSQL
// server's connection string, QUOM_TEST_S3 the S3 store's "ENDPOINT BUCKET ACCESS SECRET";
// tests/run.sh starts both and sets them).
// The clock is moved by hand; codes are read from the outbox folder.

#include "fake_discord.hpp"
#include "fake_platform.hpp"

#include "blob_store.hpp"
#include "database.hpp"
#include "open_database.hpp"
#include "mailer.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "store.hpp"

#include "quom/json.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

namespace quom::service {
namespace {

// The clock is set to this value and moves when a test advances it, so created_at and expires_at
// can be compared exactly.
constexpr int64_t kStart = 1'800'000'000'000;  // a fixed wall-clock start, in ms
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// One MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz) and a silent body: 417 bytes.
std::string mp3_frames(int count, char fill = '\0') {
    // The length follows from the header: 144 * 128000 / 44100 is 417.9, cut to 417 as the padding
    // bit is not set. Tests count on it for sizes and quotas: 3 frames are 1251 bytes, 5 are 2085.
    // Another fill tells clips apart without touching the four header bytes.
    std::string frame(417, fill);
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x00';
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += frame;
    return bytes;
}

// Repeats one value, so that a test can ask for a count that is off by one, or take 119 values and
// append an odd last one, as in peaks_text(119) + ",101".
std::string peaks_text(int count, int value = 50) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(value);
    return text;
}

// No reply and a body that is not strict JSON both become an empty Json, so the helper can be used
// before the reply itself has been checked.
Json body_of(const httplib::Result& result) {
    if (!result) return Json();
    auto parsed = parse_json_strict(result->body);
    return parsed ? *parsed : Json();
}

// The text in brackets takes the place of the error code, so that a failed comparison prints what
// really came back.
std::string error_of(const httplib::Result& result) {
    Json body = body_of(result);
    if (!body.is_object() || !body.contains("error"))
        return "(no error field: " + (result ? result->body : "no reply") + ")";
    return body["error"].get<std::string>();
}

// Sends the bytes as they are and reads until the Service closes the connection; a
// connection left open is given up after five seconds.
std::string raw_exchange(int port, const std::string& request) {
    // A plain socket sends the request byte for byte, including length headers that contradict
    // each other, which the proxy test needs. When the socket or the connection fails the reply is
    // empty, and reply_statuses then finds no status in it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        timeval patience{5, 0};
        // The limit holds for one recv call and starts anew whenever bytes arrive, so a slow reply
        // is still read to its end.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        size_t sent = 0;
        // send may take just a part of the request, so the loop goes on from the first byte not
        // yet taken.
        while (sent < request.size()) {
            // The Service may refuse and close the connection while the body is still on its way.
            // MSG_NOSIGNAL turns the SIGPIPE of such a write into an error return; without it the
            // signal would end the test program.
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            // A failed send does not end the exchange: a reply may already be waiting, and it is
            // read below.
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[4096];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

// The status of every reply in a raw exchange, in order.
std::vector<int> reply_statuses(const std::string& replies) {
    std::vector<int> statuses;
    // A match needs the start of the text or a line break before it; group 2 holds the three
    // digits that stoi turns into the status.
    static const std::regex status_line("(^|\r\n)HTTP/1\\.1 ([0-9]{3}) ");
    for (auto it = std::sregex_iterator(replies.begin(), replies.end(), status_line); it != std::sregex_iterator();
         ++it) {
        statuses.push_back(std::stoi((*it)[2]));
    }
    return statuses;
}

// The S3 store the suite runs against; the test fails when it is not set.
std::optional<S3Location> s3_location() {
    const char* value = std::getenv("QUOM_TEST_S3");
    if (!value) return std::nullopt;
    std::istringstream words(value);
    S3Location location;
    std::string endpoint;
    words >> endpoint >> location.bucket >> location.access_key >> location.secret_key;
    // The words are read in order, and once one is missing the reads after it fail too and leave
    // their strings empty. Checking the last word therefore covers all four.
    if (location.secret_key.empty()) return std::nullopt;
    // The variable names the endpoint without a scheme, so it is added here.
    location.endpoint = "http://" + endpoint;
    location.region = "us-east-1";
    return location;
}

// The S3 store, remembering the name of each blob it stored, so that a test can ask the
// bucket which of them are still there.
class RecordingBlobStore final : public BlobStore {
public:
    explicit RecordingBlobStore(std::unique_ptr<BlobStore> store) : store_(std::move(store)) {}
    Result<std::string> put(std::string_view bytes) override {
        // The store is asked before the lock is taken, so uploads on several server threads do not
        // wait for each other's transfers.
        auto name = store_->put(bytes);
        // A failed put leaves no name behind, so present() and remove_all() deal with names the
        // store has really given out.
        if (name) {
            std::lock_guard lock(names_lock_);
            names_.push_back(*name);
        }
        return name;
    }
    Result<std::string> read(const std::string& name, uint64_t offset, uint64_t length) override {
        return store_->read(name, offset, length);
    }
    Result<uint64_t> size(const std::string& name) override { return store_->size(name); }
    // The name stays in names_ after a removal. present() asks the store itself, so a removed blob
    // drops out of the count there.
    Result<void> remove(const std::string& name) override { return store_->remove(name); }
    Result<void> check() override { return store_->check(); }
    // Removes every blob stored from the bucket, behind the records' back.
    void remove_all() {
        std::lock_guard lock(names_lock_);
        // The outcome is dropped because names_ may also hold blobs the Service has removed in the
        // meantime.
        for (const auto& name : names_) (void)store_->remove(name);
    }
    // How many of the blobs stored are in the bucket now.
    size_t present() {
        // The names are copied under the lock and looked up after it is released, so a put on a
        // server thread need not wait for one size request per blob.
        std::vector<std::string> names;
        {
            std::lock_guard lock(names_lock_);
            names = names_;
        }
        // A blob counts when its size can be read; an error of any kind counts as absent.
        size_t count = 0;
        for (const auto& name : names)
            if (store_->size(name)) ++count;
        return count;
    }

private:
    std::unique_ptr<BlobStore> store_;
    // names_lock_ guards names_ (every blob stored, in order).
    std::mutex names_lock_;
    std::vector<std::string> names_;
};

// An unset variable gives an empty text, which SetUp turns into a test failure with a hint on how
// to run the suite.
std::string postgres_conninfo() {
    const char* value = std::getenv("QUOM_TEST_POSTGRES");
    return value ? value : "";
}

// Runs each test once per store, with GetParam() naming the store. SetUp prepares the folder, the
// clock and config_ but starts nothing: a test first changes config_ as it needs and then calls
// start(), which opens the database and begins to serve. Requests go through client_ while the
// test thread moves clock_ by hand.
class ServiceApiTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(secrets_init());
        clock_.set_system_ms(static_cast<uint64_t>(kStart));
        // mkdtemp writes the name it picked into this array, which is why it is a writable copy
        // and not a pointer to the literal.
        char folder_template[] = "/tmp/quom-service-test.XXXXXX";
        ASSERT_NE(mkdtemp(folder_template), nullptr);
        folder_ = folder_template;
        // Port 0 lets the system choose a free port, and start() learns the number from bind().
        config_.listen_port = 0;
        config_.data = folder_;
        config_.public_url = "https://share.example";
        config_.link_days = 30;
        if (GetParam() == "sqlite" || GetParam() == "s3") {
            config_.database = "sqlite:" + (folder_ / "records.sqlite3").string();
            if (GetParam() == "s3") {
                ASSERT_TRUE(s3_location()) << "QUOM_TEST_S3 is not set: run the suite through service/tests/run.sh";
            }
        } else {
            // A schema of its own per test, on the server the test script started.
            const std::string conninfo = postgres_conninfo();
            ASSERT_FALSE(conninfo.empty())
                << "QUOM_TEST_POSTGRES is not set: run the suite through service/tests/run.sh";
            // A random name keeps tests on the same server out of each other's tables. The leading
            // letter is needed because the hex digits may begin with a number, which an unquoted
            // SQL name must not.
            schema_ = "t" + random_hex(8);
            auto admin = open_database("postgres:" + conninfo, 1);
            ASSERT_TRUE(admin) << admin.error();
            ASSERT_TRUE((*admin)->run("CREATE SCHEMA " + schema_));
            // The server applies these options to the session, so each connection opened from
            // config_.database works in the test's own schema, including those of start_another
            // and of tests that open one themselves.
            config_.database = "postgres:" + conninfo + " options='-csearch_path=" + schema_ + "'";
        }
    }

    // Builds the parts in the order they need each other: database, blobs and mailer, then the
    // Service that uses all three. It can run again within one test after the old parts have been
    // taken down, as the migration test does.
    void start() {
        auto database = open_database(config_.database, 4);
        ASSERT_TRUE(database) << database.error();
        database_ = std::move(*database);
        if (GetParam() == "s3") {
            auto recording = std::make_unique<RecordingBlobStore>(make_s3_blob_store(*s3_location()));
            // The plain pointer is taken before the move below. blobs_ owns the object, so
            // s3_blobs_ is valid for as long as blobs_ holds it.
            s3_blobs_ = recording.get();
            blobs_ = std::move(recording);
        } else {
            blobs_ = make_disk_blob_store(folder_ / "blobs");
        }
        mailer_ = make_outbox_mailer(folder_ / "outbox", "no-reply@share.example");
        service_ = std::make_unique<Service>(config_, *database_, *blobs_, *mailer_, clock_);
        // bind() comes before the thread starts, so the port is known when the client is made and
        // a failure to bind is seen here and not on the other thread.
        auto port = service_->bind();
        ASSERT_TRUE(port) << port.error();
        port_ = *port;
        serving_ = std::thread([this] { service_->serve(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    }

    void TearDown() override {
        // The order is stop, join, destroy: serve() runs on the object until stop() ends it, so
        // the thread must be done before the object goes. The checks cover a test whose SetUp or
        // start() ended early and left no Service or thread.
        if (service_) service_->stop();
        if (serving_.joinable()) serving_.join();
        service_.reset();
        if (!schema_.empty()) {
            // Closes this test's own connections first, so that none of its sessions still holds a
            // table of the schema when it is dropped.
            database_.reset();
            auto admin = open_database("postgres:" + postgres_conninfo(), 1);
            // CASCADE takes the tables along with the schema. The outcome is dropped, as cleaning
            // up does not decide the test.
            if (admin) (void)(*admin)->run("DROP SCHEMA " + schema_ + " CASCADE");
        }
        // With an error_code remove_all reports trouble instead of throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    httplib::Headers auth(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

    httplib::Result post_json(const std::string& path, const Json& body, const httplib::Headers& headers = {}) {
        return client_->Post(path.c_str(), headers, to_compact_text(body), "application/json");
    }

    // The newest code mailed to the address, read from the outbox.
    std::string mailed_code(const std::string& email) {
        std::string code;
        std::string newest;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "outbox")) {
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            std::smatch match;
            const std::string mail = text.str();
            // The whole line with its line break is compared, so an address that merely begins the
            // same way does not match. The address must be given as it is kept, in lower case.
            if (mail.find("To: " + email + "\r\n") == std::string::npos) continue;
            if (!std::regex_search(mail, match, std::regex("Subject: Your QUOM code: ([0-9]{6})"))) continue;
            // A directory is listed in no set order, so the newest mail is taken to be the one
            // whose file name sorts last. The result stays empty when no mail fits.
            if (entry.path().filename().string() > newest) {
                newest = entry.path().filename().string();
                code = match[1];
            }
        }
        return code;
    }

    // Asks for a code, reads it from the outbox and trades it for a token. Each call uses up one
    // code and two sign-in requests of the hourly and per-minute allowances, so tests with low
    // limits must count it in. The checks are EXPECTs because ASSERT needs a function that returns
    // nothing.
    std::string sign_in(const std::string& email) {
        auto sent = post_json("/api/auth/email", {{"email", email}});
        EXPECT_EQ(sent->status, 200) << sent->body;
        // Addresses are kept in lower case, and mailed to as kept.
        std::string kept = email;
        for (auto& c : kept) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto verified = post_json("/api/auth/verify",
                                  {{"email", email}, {"code", mailed_code(kept)}, {"device", "QUOM for Linux"}});
        EXPECT_EQ(verified->status, 200) << verified->body;
        return body_of(verified)["token"].get<std::string>();
    }

    // Must run before start(), which hands config_ to the Service. The tests expect avatar links
    // to begin with discord_cdn_url.
    void offer_discord(const testing::FakeDiscord& discord) {
        config_.discord_client_id = testing::FakeDiscord::kClientId;
        config_.discord_client_secret = testing::FakeDiscord::kClientSecret;
        config_.discord_base_url = discord.base_url();
        config_.discord_cdn_url = "https://cdn.example";
    }

    // The port is a text so that a test can send malformed ones such as "008000" or "8000a".
    // Nothing is percent-encoded here: hex states and base64url challenges need no escapes.
    static std::string start_path(const std::string& state, const std::string& port, const std::string& challenge) {
        return "/api/auth/discord?state=" + state + "&port=" + port + "&challenge=" + challenge;
    }

    // Discord sends the browser back with a code; the reply tells it where to go next.
    httplib::Result consent(const std::string& state, const std::string& code = testing::FakeDiscord::kGoodCode) {
        // httplib's client does not follow redirects unless told to, so the 302 and its Location
        // header stay there for the test to check.
        return client_->Get(("/api/auth/discord/callback?code=" + code + "&state=" + state).c_str());
    }

    // The browser follows a redirect to a loopback address; the status it got there.
    static int follow(const std::string& location) {
        std::smatch parts;
        // A location that is not plain http on loopback with a port gives -1, so a redirect to
        // anywhere else fails the caller's status check instead of sending a request there.
        if (!std::regex_match(location, parts, std::regex("http://127\\.0\\.0\\.1:([0-9]+)(/.*)"))) return -1;
        httplib::Client browser("127.0.0.1", std::stoi(parts[1]));
        auto reply = browser.Get(parts[2].str().c_str());
        return reply ? reply->status : -1;
    }

    httplib::Result exchange(const std::string& grant, const std::string& verifier) {
        return post_json("/api/auth/discord/exchange", {{"grant", grant}, {"verifier", verifier}});
    }

    // A whole Discord sign-in as the program makes it; the token it ends with.
    std::string discord_sign_in(const std::string& state) {
        // Takes the steps in the order the program meets them: start with state, port and
        // challenge, consent, arrival of the grant on the loopback port, exchange with the
        // verifier. The caller picks the state, which has to be 36 lower-case hex digits.
        testing::LoopbackListener loopback;
        auto started = client_->Get(start_path(state, std::to_string(loopback.port()), kChallenge).c_str());
        EXPECT_EQ(started->status, 302);
        auto back = consent(state);
        EXPECT_EQ(back->status, 302) << back->body;
        EXPECT_EQ(follow(back->get_header_value("Location")), 200);
        auto arrivals = loopback.arrivals();
        // Checked by hand because ASSERT cannot be used in a function that returns a value;
        // without the early return arrivals[0] would read from an empty vector.
        if (arrivals.size() != 1) {
            ADD_FAILURE() << arrivals.size() << " grants reached the program";
            return "";
        }
        EXPECT_EQ(arrivals[0].state, state);
        auto exchanged = exchange(arrivals[0].grant, kVerifier);
        EXPECT_EQ(exchanged->status, 200) << exchanged->body;
        // A reply without a token gives an empty text, which callers can check for.
        return body_of(exchanged).value("token", "");
    }

    // A verifier and its challenge: the example pair of RFC 7636, appendix B.
    static constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // This is the SHA-256 of kVerifier in base64url without padding, 43 characters for 32 bytes.
    // Whoever changes one of the two must work out the other again.
    static constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

    // The defaults make up a valid set of headers, so a test can spoil one value at a time. The
    // title goes out as given: callers percent-encode it themselves.
    httplib::Result upload(const std::string& token, const std::string& bytes, const std::string& title = "Clip",
                           const std::string& duration = "1250", const std::string& peaks = peaks_text(120)) {
        httplib::Headers headers = auth(token);
        headers.emplace("X-Title", title);
        headers.emplace("X-Duration-Ms", duration);
        headers.emplace("X-Peaks", peaks);
        return client_->Post("/api/uploads", headers, bytes, "audio/mpeg");
    }

    // Files in the blob store: each upload keeps its audio and its link picture.
    size_t blob_files() {
        // On S3 the count covers what went through the recording store, so blobs of a second
        // instance are included when it was given *blobs_.
        if (s3_blobs_) return s3_blobs_->present();
        size_t count = 0;
        // The folder may not exist as long as nothing has been stored, and the iterator below
        // would throw on a missing one.
        if (!std::filesystem::exists(folder_ / "blobs")) return 0;
        // Files lying directly in a folder named tmp are left out, as they are not blobs under
        // their final name.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ / "blobs"))
            if (entry.is_regular_file() && entry.path().parent_path().filename() != "tmp") ++count;
        return count;
    }

    // Another instance of the Service on the same database (through connections of its
    // own, as another process has) and the given blobs.
    struct Instance {
        std::unique_ptr<Database> database;
        std::unique_ptr<Service> service;
        std::thread serving;
        std::unique_ptr<httplib::Client> client;
        // The thread has to end before the members go. They are then destroyed in reverse order:
        // client, thread, Service and last the database the Service uses.
        ~Instance() {
            if (service) service->stop();
            if (serving.joinable()) serving.join();
        }
    };
    // The new instance shares config_, mailer_ and clock_ with the first, so it must be gone
    // before the fixture is. It returns null when the database or the port fails, so that the
    // caller can ASSERT on the result; the half-built Instance cleans up after itself.
    std::unique_ptr<Instance> start_another(BlobStore& blobs) {
        auto instance = std::make_unique<Instance>();
        auto database = open_database(config_.database, 2);
        EXPECT_TRUE(database) << database.error();
        if (!database) return nullptr;
        instance->database = std::move(*database);
        instance->service = std::make_unique<Service>(config_, *instance->database, blobs, *mailer_, clock_);
        auto port = instance->service->bind();
        EXPECT_TRUE(port) << port.error();
        if (!port) return nullptr;
        // The thread gets the address of the Service itself. The local variable is moved out to
        // the caller, while the object it owns stays where it is.
        Service* service = instance->service.get();
        instance->serving = std::thread([service] { service->serve(); });
        instance->client = std::make_unique<httplib::Client>("127.0.0.1", *port);
        return instance;
    }

    std::filesystem::path folder_;
    std::string schema_;
    Config config_;
    fake::ManualClock clock_;
    // These members are declared in the order they depend on each other. Destruction runs the
    // other way, so service_ goes before the database, blobs and mailer it works with.
    std::unique_ptr<Database> database_;
    std::unique_ptr<BlobStore> blobs_;
    RecordingBlobStore* s3_blobs_ = nullptr;  // blobs_, when the blobs go to S3
    std::unique_ptr<Mailer> mailer_;
    std::unique_ptr<Service> service_;
    std::thread serving_;
    // Kept for the tests that connect by themselves, through raw_exchange or through a client of
    // their own.
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

// The first sign-in uses capital letters and the later one does not; both must reach one account,
// because the address is kept in lower case.
TEST_P(ServiceApiTest, EmailCodeSignsInAndTheAccountCanBeRenamed) {
    start();
    auto config = client_->Get("/api/config");
    EXPECT_EQ(config->body, R"({"discord":false})");

    const std::string token = sign_in("Ada@Example.com");
    EXPECT_EQ(token.size(), 43u);
    auto me = body_of(client_->Get("/api/me", auth(token)));
    EXPECT_EQ(me["user"]["email"], "ada@example.com");
    EXPECT_EQ(me["user"]["name"], "");
    EXPECT_EQ(me["user"]["discord"], false);
    EXPECT_EQ(me["usage"]["storage_bytes"], 0);

    struct Case {
        std::string sent;
        std::string stored;
    };
    // A name is trimmed and then cut to 40 characters, not bytes. The second has 45 characters and
    // loses its last five; the third has 42 letters of two bytes each and keeps 40 of them, which
    // are 80 bytes.
    for (const auto& c : std::vector<Case>{
             {"  Ada Lovelace  ", "Ada Lovelace"},
             {"0123456789012345678901234567890123456789ABCDE", "0123456789012345678901234567890123456789"},
             {"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß", "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäö"},
         }) {
        auto patched =
            client_->Patch("/api/me", auth(token), to_compact_text(Json{{"name", c.sent}}), "application/json");
        EXPECT_EQ(patched->status, 200);
        // The name is read back with a request of its own, so the check covers the stored record
        // and not just the reply to the change.
        EXPECT_EQ(body_of(client_->Get("/api/me", auth(token)))["user"]["name"], c.stored) << c.sent;
    }
    // A number is refused rather than turned into text.
    auto not_text = client_->Patch("/api/me", auth(token), R"({"name":5})", "application/json");
    EXPECT_EQ(not_text->status, 400);
    EXPECT_EQ(error_of(not_text), "bad_request");

    // Signing in again with the same address reaches the same account.
    const std::string second = sign_in("ada@example.com");
    // A second sign-in makes a new token and does not hand out the earlier one again.
    EXPECT_NE(second, token);
    EXPECT_EQ(body_of(client_->Get("/api/me", auth(second)))["user"]["name"],
              "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäö");
}

TEST_P(ServiceApiTest, AddressesThatAreNoAddressesAreRefused) {
    start();
    // The list covers a missing at sign or local part, a domain without a dot, spaces, two at
    // signs, an empty label and a label that starts with a hyphen. The last entry holds a line
    // break and would add a header line to the mail if it were taken.
    for (const std::string email :
         {"", "plain", "@example.com", "a@b", "a b@example.com", "a@exa mple.com", "a@@example.com", "a@example..com",
          "a@-example.com", "a@example.com\r\nBcc: x@y.z"}) {
        auto reply = post_json("/api/auth/email", {{"email", email}});
        EXPECT_EQ(reply->status, 400) << email;
        EXPECT_EQ(error_of(reply), "bad_email") << email;
    }
    // A body that is no JSON has an error code of its own, so a client can tell a malformed
    // request from a refused address.
    auto not_json = client_->Post("/api/auth/email", "{email", "application/json");
    EXPECT_EQ(error_of(not_json), "bad_request");
    // As long as there is no outbox folder, no mail has been written for any of the requests
    // above.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "outbox"));
}

TEST_P(ServiceApiTest, AWrongCodeCountsAndTheFifthUsesTheCodeUp) {
    start();
    ASSERT_EQ(post_json("/api/auth/email", {{"email", "bo@example.com"}})->status, 200);
    const std::string code = mailed_code("bo@example.com");
    ASSERT_EQ(code.size(), 6u);
    // Picks six digits that are certain to be wrong, even in the rare run where the code is
    // 000000.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto reply = post_json("/api/auth/verify", {{"email", "bo@example.com"}, {"code", wrong}, {"device", "d"}});
        EXPECT_EQ(reply->status, 400);
        // The fifth wrong try is still answered with wrong_code; that it has used up the code
        // shows with the next request.
        EXPECT_EQ(error_of(reply), "wrong_code") << "attempt " << attempt;
    }
    // The code is right and no time has passed, so the five tries alone are what makes it read as
    // expired.
    auto right = post_json("/api/auth/verify", {{"email", "bo@example.com"}, {"code", code}, {"device", "d"}});
    EXPECT_EQ(error_of(right), "code_expired");
}

TEST_P(ServiceApiTest, ACodeWorksForTenMinutesAndOnlyOnce) {
    start();
    struct Case {
        int64_t wait_ms;
        int status;
        std::string error;
    };
    // The limit itself is already too late: a code 599,999 ms old signs in, one 600,000 ms old
    // does not.
    const std::vector<Case> cases = {{10 * kMinute - 1, 200, ""}, {10 * kMinute, 400, "code_expired"}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case has an address of its own, so the code used in the first case has no part in
        // the second.
        const std::string email = "wait" + std::to_string(n++) + "@example.com";
        ASSERT_EQ(post_json("/api/auth/email", {{"email", email}})->status, 200);
        clock_.advance(std::chrono::milliseconds(c.wait_ms));
        auto reply = post_json("/api/auth/verify", {{"email", email}, {"code", mailed_code(email)}, {"device", "d"}});
        EXPECT_EQ(reply->status, c.status) << c.wait_ms;
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(reply), c.error);
        }
        if (c.status == 200) {
            // mailed_code finds the same mail again, so this sends the code that has just worked.
            auto again =
                post_json("/api/auth/verify", {{"email", email}, {"code", mailed_code(email)}, {"device", "d"}});
            EXPECT_EQ(error_of(again), "code_expired");
        }
    }
    // An address that never asked for a code gets the same answer as one whose code has expired,
    // so the reply does not tell the two apart.
    auto never_asked =
        post_json("/api/auth/verify", {{"email", "new@example.com"}, {"code", "123456"}, {"device", "d"}});
    EXPECT_EQ(error_of(never_asked), "code_expired");
}

// Both limits are set before start() and are low enough for one test to reach them: three codes
// for an address, five for a client.
TEST_P(ServiceApiTest, CodesAreLimitedPerAddressAndPerClientEachHour) {
    config_.codes_per_email_hour = 3;
    config_.codes_per_client_hour = 5;
    start();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post_json("/api/auth/email", {{"email", "c@example.com"}})->status, 200);
    auto fourth = post_json("/api/auth/email", {{"email", "c@example.com"}});
    EXPECT_EQ(fourth->status, 429);
    EXPECT_EQ(error_of(fourth), "too_many_codes");
    // Two more addresses reach the client's five; the sixth code of the hour is refused.
    EXPECT_EQ(post_json("/api/auth/email", {{"email", "d@example.com"}})->status, 200);
    EXPECT_EQ(post_json("/api/auth/email", {{"email", "e@example.com"}})->status, 200);
    EXPECT_EQ(error_of(post_json("/api/auth/email", {{"email", "f@example.com"}})), "too_many_codes");

    // The earlier codes were all made at the same moment, so after exactly one hour none of them
    // counts any more, for the address or for the client.
    clock_.advance(std::chrono::milliseconds(kHour));
    EXPECT_EQ(post_json("/api/auth/email", {{"email", "c@example.com"}})->status, 200);
}

TEST_P(ServiceApiTest, SignInRequestsAreLimitedPerClientEachMinute) {
    config_.auth_requests_per_minute = 3;
    start();
    // These requests are refused for their address and still use up the allowance, which shows
    // that a request is counted before its contents are judged.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post_json("/api/auth/email", {{"email", "x"}})->status, 400);
    // Another sign-in path is refused as well, so the paths share one allowance and do not have
    // one each.
    auto limited = post_json("/api/auth/verify", {{"email", "x@example.com"}, {"code", "123456"}});
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(error_of(limited), "too_many_requests");
    clock_.advance(std::chrono::milliseconds(kMinute));
    // bad_email is the sign of success here: the request got past the limit and reached the check
    // of the address.
    EXPECT_EQ(error_of(post_json("/api/auth/email", {{"email", "x"}})), "bad_email");
}

TEST_P(ServiceApiTest, WithoutAValidTokenEveryAccountRequestIsSignedOut) {
    start();
    const std::string token = sign_in("t@example.com");
    // Belongs to the same account as the first token, so the last check can show that a logout
    // ends one sign-in and not the account's others.
    const std::string revoked = sign_in("t@example.com");
    EXPECT_EQ(client_->Post("/api/auth/logout", auth(revoked), "", "application/json")->status, 200);

    // The four cases are no header at all, an unknown token, a token that has been logged out, and
    // a valid token without the word Bearer in front.
    const std::vector<httplib::Headers> bad = {{}, auth("not-a-token"), auth(revoked), {{"Authorization", token}}};
    for (size_t i = 0; i < bad.size(); ++i) {
        std::vector<httplib::Result> replies;
        replies.push_back(client_->Get("/api/me", bad[i]));
        replies.push_back(client_->Patch("/api/me", bad[i], R"({"name":"x"})", "application/json"));
        replies.push_back(client_->Get("/api/uploads", bad[i]));
        // The audio is valid but the X- headers are missing. The 401 shows that the token is
        // judged before they are.
        replies.push_back(client_->Post("/api/uploads", bad[i], mp3_frames(2), "audio/mpeg"));
        replies.push_back(client_->Delete("/api/uploads/abc", bad[i]));
        replies.push_back(client_->Post("/api/auth/logout", bad[i], "", "application/json"));
        for (const auto& reply : replies) {
            EXPECT_EQ(reply->status, 401) << "case " << i;
            // The whole body is compared, so an unknown token and a revoked one cannot be told
            // apart by the reply.
            EXPECT_EQ(reply->body, R"({"error":"signed_out"})") << "case " << i;
        }
    }
    // Revoking one token leaves the account's other sign-ins alone.
    EXPECT_EQ(client_->Get("/api/me", auth(token))->status, 200);
}

TEST_P(ServiceApiTest, AnUploadIsListedServedWithRangesAndDeleted) {
    start();
    const std::string token = sign_in("u@example.com");
    const std::string other = sign_in("v@example.com");
    // The two clips differ in length and in filling, so a mix-up shows in the sizes as well as in
    // the bytes served.
    const std::string first_bytes = mp3_frames(3, 'a');
    const std::string second_bytes = mp3_frames(5, 'b');
    auto first = upload(token, first_bytes, "First%20clip%2C%20ok");
    ASSERT_EQ(first->status, 200) << first->body;
    // One second between the uploads settles their order in the list, which is newest first.
    clock_.advance(std::chrono::milliseconds(1000));
    auto second = upload(token, second_bytes, "Second", "7777", peaks_text(120, 100));
    ASSERT_EQ(second->status, 200) << second->body;
    const std::string first_id = body_of(first)["id"];
    const std::string second_id = body_of(second)["id"];
    EXPECT_EQ(body_of(first)["url"], "https://share.example/s/" + first_id);
    EXPECT_TRUE(std::regex_match(first_id, std::regex("[0-9a-z]{16}")));

    auto list = body_of(client_->Get("/api/uploads", auth(token)));
    ASSERT_EQ(list["items"].size(), 2u);
    const Json& newest = list["items"][0];
    EXPECT_EQ(newest["id"], second_id);
    EXPECT_EQ(newest["title"], "Second");
    EXPECT_EQ(newest["url"], "https://share.example/s/" + second_id);
    // Five frames of 417 bytes.
    EXPECT_EQ(newest["bytes"], 2085);
    EXPECT_EQ(newest["plays"], 0);
    EXPECT_EQ(newest["duration_ms"], 7777);
    EXPECT_EQ(newest["created_at"], kStart + 1000);
    // The days count from the creation of this upload, one second after kStart, and link_days is
    // 30 in SetUp.
    EXPECT_EQ(newest["expires_at"], kStart + 1000 + 30 * kDay);
    EXPECT_EQ(newest["peaks"].size(), 120u);
    EXPECT_EQ(newest["peaks"][119], 100);
    EXPECT_EQ(list["items"][1]["title"], "First clip, ok");
    // Usage is the sum of the audio, 3 and 5 frames. The picture kept with each upload is not part
    // of it.
    EXPECT_EQ(body_of(client_->Get("/api/me", auth(token)))["usage"]["storage_bytes"], 1251 + 2085);
    // The other account sees none of these uploads, although both live in one database.
    EXPECT_EQ(body_of(client_->Get("/api/uploads", auth(other)))["items"].size(), 0u);

    auto audio = client_->Get(("/s/" + first_id + ".mp3").c_str());
    EXPECT_EQ(audio->status, 200);
    EXPECT_EQ(audio->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(audio->body, first_bytes);
    // Byte 417 is where the second frame begins, so these four bytes are a frame header.
    auto part = client_->Get(("/s/" + first_id + ".mp3").c_str(), {{"Range", "bytes=417-420"}});
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 417-420/1251");
    // The length is given because the last byte is zero: without it the text would end one byte
    // early.
    EXPECT_EQ(part->body, std::string("\xFF\xFB\x90\x00", 4));

    // Another account's upload and an id that does not exist get the same 404, so the reply does
    // not tell an outsider that the first id is in use.
    for (const auto& [who, id] :
         std::vector<std::pair<std::string, std::string>>{{other, first_id}, {token, "0000000000000000"}}) {
        auto refused = client_->Delete(("/api/uploads/" + id).c_str(), auth(who));
        EXPECT_EQ(refused->status, 404);
        EXPECT_EQ(error_of(refused), "not_found");
    }
    // Two uploads with two blobs each: the refused deletions have removed nothing.
    EXPECT_EQ(blob_files(), 4u);
    EXPECT_EQ(client_->Delete(("/api/uploads/" + first_id).c_str(), auth(token))->status, 200);
    // A deletion takes the audio and the picture together.
    EXPECT_EQ(blob_files(), 2u);
    EXPECT_EQ(client_->Get(("/s/" + first_id + ".mp3").c_str())->status, 404);
    // For the page the 404 is a readable text, as a person opens it.
    auto page = client_->Get(("/s/" + first_id).c_str());
    EXPECT_EQ(page->status, 404);
    EXPECT_NE(page->body.find("There is no clip here."), std::string::npos);
    auto after = body_of(client_->Get("/api/uploads", auth(token)));
    ASSERT_EQ(after["items"].size(), 1u);
    EXPECT_EQ(after["items"][0]["id"], second_id);
    // The deleted clip's 1251 bytes are free again for the account.
    EXPECT_EQ(body_of(client_->Get("/api/me", auth(token)))["usage"]["storage_bytes"], 2085);
}

TEST_P(ServiceApiTest, ByteRangesAreAnsweredAsHttpHasThem) {
    start();
    const std::string token = sign_in("r@example.com");
    // The length stays at three frames and the headers stay in place, since the upload would
    // otherwise be refused as no MP3.
    std::string bytes = mp3_frames(3);
    // Each byte told apart from its neighbours, the frame headers kept.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (i % 417 >= 4) bytes[i] = static_cast<char>('a' + i % 26);
    const std::string id = body_of(upload(token, bytes))["id"];
    const std::string path = "/s/" + id + ".mp3";
    ASSERT_EQ(bytes.size(), 1251u);
    struct Case {
        std::string range;  // empty: no Range header
        int status;
        std::string content_range;  // empty: none expected
        size_t first;               // of the bytes sent
        size_t length;
    };
    // The file's bytes are numbered 0 to 1250. An end beyond that is cut, so 1000-600000 gives
    // 1000-1250, 251 bytes. A suffix of 100 starts at 1251 - 100 = 1151, and one longer than the
    // file gives all of it. A start at 1251 or later is 416, and so is a suffix of 0. The longest
    // numbers do not fit 64 bits and have to act as very large ones, not as text that does not
    // parse.
    const std::vector<Case> cases = {
        {"", 200, "", 0, 1251},
        {"bytes=0-0", 206, "bytes 0-0/1251", 0, 1},
        {"bytes=417-420", 206, "bytes 417-420/1251", 417, 4},
        {"bytes=1250-", 206, "bytes 1250-1250/1251", 1250, 1},
        {"bytes=0-", 206, "bytes 0-1250/1251", 0, 1251},
        {"bytes=1000-600000", 206, "bytes 1000-1250/1251", 1000, 251},
        {"bytes=1000-99999999999999999999999", 206, "bytes 1000-1250/1251", 1000, 251},
        {"bytes=-100", 206, "bytes 1151-1250/1251", 1151, 100},
        {"bytes=-5000", 206, "bytes 0-1250/1251", 0, 1251},
        {"Bytes=2-3", 206, "bytes 2-3/1251", 2, 2},
        {"bytes=2-3, ,", 206, "bytes 2-3/1251", 2, 2},
        {"bytes=1251-", 416, "bytes */1251", 0, 0},
        {"bytes=99999999-", 416, "bytes */1251", 0, 0},
        {"bytes=99999999999999999999999-", 416, "bytes */1251", 0, 0},
        {"bytes=5000-6000", 416, "bytes */1251", 0, 0},
        {"bytes=-0", 416, "bytes */1251", 0, 0},
        // Ignored, so the whole file: more than one range, a last byte before the first,
        // another unit, and what does not parse.
        {"bytes=0-1,5-9", 200, "", 0, 1251},
        {"bytes=0-1,2000-", 200, "", 0, 1251},
        {"bytes=5-1", 200, "", 0, 1251},
        {"items=0-5", 200, "", 0, 1251},
        {"bytes=abc", 200, "", 0, 1251},
        {"bytes=1-2-3", 200, "", 0, 1251},
        {"bytes=", 200, "", 0, 1251},
    };
    for (const auto& c : cases) {
        httplib::Headers headers;
        if (!c.range.empty()) headers.emplace("Range", c.range);
        auto reply = client_->Get(path.c_str(), headers);
        // Checked first because every line below reads the reply, and a broken transfer would
        // leave none.
        ASSERT_TRUE(reply) << c.range << ": " << httplib::to_string(reply.error());
        EXPECT_EQ(reply->status, c.status) << c.range;
        // A missing header reads as an empty text, so the rows with an empty column also check
        // that a whole file comes without Content-Range.
        EXPECT_EQ(reply->get_header_value("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(reply->body.size())) << c.range;
        // A 416 carries none of the clip, so its type and body are not compared.
        if (c.status != 416) {
            EXPECT_EQ(reply->get_header_value("Content-Type"), "audio/mpeg") << c.range;
            EXPECT_EQ(reply->body, bytes.substr(c.first, c.length)) << c.range;
        }
    }
}

TEST_P(ServiceApiTest, UploadHeadersAndBodiesAreChecked) {
    // 2000 bytes let four frames through (1668) and stop five (2085). The quota of 3000 is reached
    // by the uploads at the end of the test.
    config_.max_upload_bytes = 2000;
    config_.quota_bytes = 3000;
    start();
    const std::string token = sign_in("h@example.com");
    struct Case {
        std::string name;
        std::string body;
        std::string title;
        std::string duration;
        std::string peaks;
        int status;
        std::string error;
    };
    const std::string ok_peaks = peaks_text(120);
    // Each row spoils one part of an upload that is otherwise valid, so the expected error can
    // come from that part alone. peaks_text(119) with one more value has the right count and puts
    // the bad value last. The cut-off clip has 700 of 834 bytes, so its second frame ends 134
    // bytes early.
    const std::vector<Case> cases = {
        {"duration with a fraction", mp3_frames(2), "t", "12.5", ok_peaks, 400, "bad_request"},
        {"negative duration", mp3_frames(2), "t", "-1", ok_peaks, 400, "bad_request"},
        {"no duration", mp3_frames(2), "t", "", ok_peaks, 400, "bad_request"},
        {"119 peaks", mp3_frames(2), "t", "10", peaks_text(119), 400, "bad_request"},
        {"121 peaks", mp3_frames(2), "t", "10", peaks_text(121), 400, "bad_request"},
        {"a peak of 101", mp3_frames(2), "t", "10", peaks_text(119) + ",101", 400, "bad_request"},
        {"a peak with a space", mp3_frames(2), "t", "10", peaks_text(119) + ", 1", 400, "bad_request"},
        {"an empty peak", mp3_frames(2), "t", "10", peaks_text(119) + ",", 400, "bad_request"},
        {"broken percent escape", mp3_frames(2), "a%2", "10", ok_peaks, 400, "bad_request"},
        {"percent escape of no UTF-8", mp3_frames(2), "%C3%28", "10", ok_peaks, 400, "bad_request"},
        {"a WAV file", "RIFF\x24\x00\x00\x00WAVEfmt " + std::string(400, '\0'), "t", "10", ok_peaks, 415, "not_mp3"},
        {"an ID3 header first", "ID3\x04\x00\x00\x00\x00\x00\x00" + mp3_frames(2), "t", "10", ok_peaks, 415, "not_mp3"},
        {"a cut-off last frame", mp3_frames(2).substr(0, 700), "t", "10", ok_peaks, 415, "not_mp3"},
        {"no bytes", "", "t", "10", ok_peaks, 415, "not_mp3"},
        {"over the size limit", mp3_frames(5), "t", "10", ok_peaks, 413, "too_large"},
    };
    for (const auto& c : cases) {
        // The order matters to no row: a refused upload leaves nothing behind that the next one
        // could run into.
        auto reply = upload(token, c.body, c.title, c.duration, c.peaks);
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(error_of(reply), c.error) << c.name;
    }
    // Looks for leftovers of both kinds, audio and picture, from all the refused uploads.
    EXPECT_EQ(blob_files(), 0u);

    // 1668 + 1251 bytes fit the 3000-byte quota; 417 more do not.
    EXPECT_EQ(upload(token, mp3_frames(4))->status, 200);
    EXPECT_EQ(upload(token, mp3_frames(3))->status, 200);
    // One frame is far below the size limit, so the quota must be what refuses it: 1668 + 1251 +
    // 417 is 3336. Both refusals have status 413 and differ in the error code.
    auto over = upload(token, mp3_frames(1));
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(error_of(over), "quota_exceeded");
    // The two accepted uploads with an audio and a picture each.
    EXPECT_EQ(blob_files(), 4u);
}

TEST_P(ServiceApiTest, TitlesAreDecodedCutAndShownAsText) {
    start();
    const std::string token = sign_in("p@example.com");
    std::string long_title;
    // Makes 90 characters, of which the first 80 are kept.
    for (int i = 0; i < 9; ++i) long_title += "0123456789";
    auto cut = upload(token, mp3_frames(2), long_title);
    EXPECT_EQ(body_of(client_->Get("/api/uploads", auth(token)))["items"][0]["title"],
              "01234567890123456789012345678901234567890123456789012345678901234567890123456789");

    // The escapes spell a script element, an ampersand and a word in quotes. Decoded, these are
    // ordinary characters of a title, and the page has to write them as entities.
    auto marked = upload(token, mp3_frames(2), "%3Cscript%3Ealert(1)%3C%2Fscript%3E%20%26%20%22q%22");
    const std::string id = body_of(marked)["id"];
    auto page = client_->Get(("/s/" + id).c_str());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<h1 id=\"title\">&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot;</h1>"),
              std::string::npos);
    // Searches the whole page, since the title could also turn up outside the heading, such as in
    // a meta tag.
    EXPECT_EQ(page->body.find("<script>alert"), std::string::npos);
    EXPECT_NE(page->body.find("<meta property=\"og:audio\" content=\"https://share.example/s/" + id + ".mp3\">"),
              std::string::npos);
    // The policy allows scripts, styles and fonts from the Service's own origin and nothing else
    // by default, so an inline script would not run even if it reached the page.
    const std::string policy = page->get_header_value("Content-Security-Policy");
    EXPECT_TRUE(policy.starts_with("default-src 'none'; style-src 'self'; script-src 'self'; font-src 'self'"))
        << policy;
    // Catches every source word with unsafe in it, such as the one that would allow inline
    // scripts.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

// The first match of `pattern`'s group in the text, or "".
std::string first_group(const std::string& text, const std::string& pattern) {
    // The match points into the text, so the group is copied into a string before the function
    // returns.
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

TEST_P(ServiceApiTest, LinksUnfurlWithAPictureOfTheClip) {
    start();
    const std::string token = sign_in("pic@example.com");
    const std::string id = body_of(upload(token, mp3_frames(3), "Loud%20friends"))["id"];
    const std::string page = client_->Get(("/s/" + id).c_str())->body;
    const std::string image_url = "https://share.example/s/" + id + ".png";
    // The list needs elements of one type: the joined texts are std::string already, and the plain
    // literals are wrapped to match them.
    for (const std::string& tag : {"<meta property=\"og:image\" content=\"" + image_url + "\">",
                                   "<meta property=\"og:image:secure_url\" content=\"" + image_url + "\">",
                                   std::string("<meta property=\"og:image:type\" content=\"image/png\">"),
                                   std::string("<meta property=\"og:image:width\" content=\"1200\">"),
                                   std::string("<meta property=\"og:image:height\" content=\"630\">"),
                                   std::string("<meta name=\"twitter:card\" content=\"summary_large_image\">"),
                                   "<meta name=\"twitter:image\" content=\"" + image_url + "\">"}) {
        EXPECT_NE(page.find(tag), std::string::npos) << tag;
    }

    // A 1200 x 630 PNG, kept since the upload; an upload from before link pictures gets
    // one drawn at its first request, and keeps it.
    auto png_size = [](const std::string& png) {
        // PNG stores its numbers with the highest byte first. The cast to unsigned char has to
        // come before the widening: a plain char of 0x80 or more may be negative and would fill
        // the upper bits with ones.
        auto be32 = [&](size_t at) {
            return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
                   static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
        };
        // A PNG starts with 8 bytes of signature, then the length and the type of its first chunk,
        // 4 bytes each. IHDR is therefore at 12, the width at 16 and the height at 20, which makes
        // 24 bytes the least that can be read. Anything else gives a size of 0 by 0.
        if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR")
            return std::pair<uint32_t, uint32_t>{0, 0};
        return std::pair<uint32_t, uint32_t>{be32(16), be32(20)};
    };
    auto image = client_->Get(("/s/" + id + ".png").c_str());
    ASSERT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(png_size(image->body), (std::pair<uint32_t, uint32_t>{1200, 630}));
    // Makes the record look like one stored without a picture. The picture's blob stays in the
    // store with no record naming it, which is why three blobs are counted below.
    ASSERT_TRUE(database_->run("UPDATE uploads SET image_blob = NULL WHERE id = $1", {id}));
    auto drawn = client_->Get(("/s/" + id + ".png").c_str());
    ASSERT_EQ(drawn->status, 200);
    // The picture follows from the upload's own data, so drawing it again gives the same bytes.
    EXPECT_EQ(drawn->body, image->body);
    auto kept = database_->run("SELECT image_blob FROM uploads WHERE id = $1", {id});
    ASSERT_TRUE(kept);
    // A value in the column shows that the new picture was kept and is not drawn for every
    // request.
    EXPECT_TRUE((*kept)[0][0].has_value());
    EXPECT_EQ(blob_files(), 3u);  // the audio, the first picture and the one drawn again
    // A picture is drawn for an upload that exists, not for any id that is asked for.
    EXPECT_EQ(client_->Get("/s/0000000000000000.png")->status, 404);

    // The page's script, style sheet and fonts are files of the Service, kept for good by
    // browsers; the page itself holds no script or style of its own.
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // The twelve hex digits are part of the name. Browsers may keep these files for a year without
    // asking again, so changed contents need a new name to be seen.
    const std::string script = first_group(page, "<script src=\"(/static/share\\.[0-9a-f]{12}\\.js)\"");
    const std::string sheet =
        first_group(page, "<link rel=\"stylesheet\" href=\"(/static/share\\.[0-9a-f]{12}\\.css)\"");
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(sheet.empty());
    auto css = client_->Get(sheet.c_str());
    // The font is named in the style sheet and not in the page, so it can be found only after the
    // sheet has been fetched.
    const std::string font = first_group(css->body, "url\\('(/static/barlow-condensed-700\\.[0-9a-f]{12}\\.woff2)'\\)");
    ASSERT_FALSE(font.empty()) << css->body.substr(0, 400);
    struct Case {
        std::string path;
        std::string type;
    };
    for (const auto& c : std::vector<Case>{
             {script, "text/javascript; charset=utf-8"}, {sheet, "text/css; charset=utf-8"}, {font, "font/woff2"}}) {
        auto file = client_->Get(c.path.c_str());
        EXPECT_EQ(file->status, 200) << c.path;
        EXPECT_EQ(file->get_header_value("Content-Type"), c.type) << c.path;
        EXPECT_EQ(file->get_header_value("Cache-Control"), "public, max-age=31536000, immutable") << c.path;
        EXPECT_FALSE(file->body.empty()) << c.path;
    }
    // The right file name with other digits is not served, so an outdated link cannot bring back
    // different contents under its name.
    EXPECT_EQ(client_->Get("/static/share.000000000000.js")->status, 404);
}

TEST_P(ServiceApiTest, LinksExpireAndTheJanitorRemovesThem) {
    // One day in place of the fixture's 30, which puts the expiry exactly at kStart + kDay.
    config_.link_days = 1;
    start();
    const std::string token = sign_in("j@example.com");
    const std::string id = body_of(upload(token, mp3_frames(3)))["id"];
    ASSERT_EQ(blob_files(), 2u);

    // The last millisecond still belongs to the link: the page is served and the sweep finds
    // nothing to remove.
    clock_.advance(std::chrono::milliseconds(kDay - 1));
    EXPECT_EQ(client_->Get(("/s/" + id).c_str())->status, 200);
    EXPECT_EQ(service_->sweep(), 0);
    clock_.advance(std::chrono::milliseconds(1));
    auto expired = client_->Get(("/s/" + id).c_str());
    // An expired link answers 410 for as long as its record exists, and 404 once the sweep has
    // removed it.
    EXPECT_EQ(expired->status, 410);
    EXPECT_NE(expired->body.find("This link has expired."), std::string::npos);
    EXPECT_EQ(client_->Get(("/s/" + id + ".mp3").c_str())->status, 410);
    // A play makes no difference between expired and unknown: both are 404, and nothing is
    // counted.
    EXPECT_EQ(client_->Post(("/s/" + id + "/play").c_str(), "", "text/plain")->status, 404);
    // The list leaves out expired uploads by itself and does not wait for the sweep.
    EXPECT_EQ(body_of(client_->Get("/api/uploads", auth(token)))["items"].size(), 0u);

    // sweep() returns the number of uploads it removed, not of blobs: one upload takes two blobs
    // with it.
    EXPECT_EQ(service_->sweep(), 1);
    EXPECT_EQ(blob_files(), 0u);
    EXPECT_EQ(client_->Get(("/s/" + id).c_str())->status, 404);
    // The space is given back to the account by the sweep, as it is by a deletion.
    EXPECT_EQ(body_of(client_->Get("/api/me", auth(token)))["usage"]["storage_bytes"], 0);
}

TEST_P(ServiceApiTest, PermanentLinksHaveNoExpiry) {
    // 0 stands for links without an end, not for links that end at once.
    config_.link_days = 0;
    start();
    const std::string token = sign_in("k@example.com");
    const std::string id = body_of(upload(token, mp3_frames(2)))["id"];
    // Ten years pass. The token is still accepted afterwards as well, since the list below is read
    // with it.
    clock_.advance(std::chrono::milliseconds(3650 * kDay));
    EXPECT_EQ(service_->sweep(), 0);
    auto items = body_of(client_->Get("/api/uploads", auth(token)))["items"];
    ASSERT_EQ(items.size(), 1u);
    // The field is there and null, so a program can tell a lasting link from a reply without the
    // field.
    EXPECT_TRUE(items[0]["expires_at"].is_null());
    EXPECT_EQ(client_->Get(("/s/" + id).c_str())->status, 200);
}

TEST_P(ServiceApiTest, APlayCountsOncePerClientAndUploadInHalfAnHour) {
    // The Service now takes the client's address from X-Forwarded-For, so this one test client can
    // act as several.
    config_.trust_proxy = true;
    start();
    const std::string token = sign_in("m@example.com");
    const std::string id = body_of(upload(token, mp3_frames(2)))["id"];
    const std::string other = body_of(upload(token, mp3_frames(3)))["id"];
    // Reads the count from the owner's list, the way the program sees it. -1 means that the upload
    // is not listed, which no expected value equals.
    auto plays_of = [&](const std::string& upload_id) {
        const Json list = body_of(client_->Get("/api/uploads", auth(token)));
        for (const auto& item : list["items"])
            if (item["id"] == upload_id) return item["plays"].get<int>();
        return -1;
    };
    struct Case {
        int64_t wait_ms;  // before the play
        std::string client;
        std::string upload;
        int plays;  // of the upload afterwards
    };
    // The half hour runs from the play that was counted, and repeats do not renew it: the play
    // after 29 minutes is not counted, and one minute later, 30 after the first, the same client
    // counts again. Another client or another upload has a half hour of its own. The last row
    // shows that the newly counted play has opened the next one.
    const std::vector<Case> cases = {
        {0, "203.0.113.1", id, 1},
        {0, "203.0.113.1", id, 1},             // the same client again
        {29 * kMinute, "203.0.113.1", id, 1},  // still inside the half hour
        {0, "203.0.113.2", id, 2},             // another client
        {0, "203.0.113.1", other, 1},          // another upload
        {kMinute, "203.0.113.1", id, 3},       // half an hour after its first counted play
        {0, "203.0.113.1", id, 3},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        clock_.advance(std::chrono::milliseconds(c.wait_ms));
        auto played =
            client_->Post(("/s/" + c.upload + "/play").c_str(), {{"X-Forwarded-For", c.client}}, "", "text/plain");
        // The answer is 204 whether or not the play was counted, so the list has to be read to
        // find out.
        EXPECT_EQ(played->status, 204) << "case " << i;
        EXPECT_EQ(plays_of(c.upload), c.plays) << "case " << i;
    }
    // Sent twice, because a repeat within the half hour must get the same 404 and not the 204 of a
    // play that is merely not counted.
    EXPECT_EQ(client_->Post("/s/zzzzzzzzzzzzzzzz/play", "", "text/plain")->status, 404);
    EXPECT_EQ(client_->Post("/s/zzzzzzzzzzzzzzzz/play", "", "text/plain")->status, 404);
}

TEST_P(ServiceApiTest, RequestsAProxyCouldReadOtherwiseAreRefusedAndTheConnectionEnds) {
    // Nine frames (3753 bytes) would fit and ten (4170) do not, which the chunked cases make use
    // of.
    config_.max_upload_bytes = 4000;
    start();
    const std::string token = sign_in("z@example.com");
    // Every request asks for the connection to end, so each exchange ends with its replies.
    const std::string head = "POST /api/auth/email HTTP/1.1\r\nHost: share.example\r\nConnection: close\r\n";
    // These are 13 bytes, which the Content-Length headers and the chunk size "d" below repeat; a
    // change here has to be made there too. The address is no address, so a request that reaches
    // the handler answers bad_email.
    const std::string json = R"({"email":"x"})";
    // A complete request to stand behind a refused body. Were it read as a request of its own, its
    // answer would show the configuration, which the loop below looks for.
    const std::string smuggled = "GET /api/config HTTP/1.1\r\nHost: share.example\r\n\r\n";
    // One chunk with the JSON text and the closing chunk of size zero.
    const std::string chunked = "d\r\n" + json + "\r\n0\r\n\r\n";
    std::string many_headers;
    // 65 small headers, to be refused for their number; those of the request itself come on top.
    for (int i = 0; i < 65; ++i) many_headers += "X-N" + std::to_string(i) + ": 1\r\n";
    std::string big_headers;
    // Just five headers, but with 5 * 6600 = 33,000 bytes of values, so this request is refused
    // for the size of its headers and not for their number.
    for (int i = 0; i < 5; ++i) big_headers += "X-B" + std::to_string(i) + ": " + std::string(6600, 'b') + "\r\n";
    const std::string upload_head =
        "POST /api/uploads HTTP/1.1\r\nHost: share.example\r\nConnection: close\r\n"
        "Authorization: Bearer " +
        token + "\r\nContent-Type: audio/mpeg\r\nX-Title: t\r\nX-Duration-Ms: 10\r\nX-Peaks: " + peaks_text(120) +
        "\r\n";
    // The bytes as chunks of 500.
    auto chunks = [](const std::string& bytes) {
        // A chunk is its size in hex, a line break, the bytes and another line break. Two frames,
        // 834 bytes, become chunks of 1f4 (500) and 14e (334). The closing zero chunk is left to
        // the caller, so a case can also send a body that never ends.
        std::string text;
        for (size_t at = 0; at < bytes.size(); at += 500) {
            const std::string part = bytes.substr(at, 500);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", part.size());
            text += std::string(size) + "\r\n" + part + "\r\n";
        }
        return text;
    };
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string error;
    };
    // Rows whose body has one clear end go on to the handler and get its answer, such as
    // bad_email. Where two readings of the end are possible, the request is refused: with the two
    // lengths, one reading makes the GET part of the body and the other makes it a second request.
    // A length repeated with the same value leaves no doubt and is accepted.
    const std::vector<Case> cases = {
        {"one Content-Length", head + "Content-Length: 13\r\n\r\n" + json, 400, "bad_email"},
        {"the same Content-Length twice", head + "Content-Length: 13\r\nContent-Length: 13\r\n\r\n" + json, 400,
         "bad_email"},
        {"a chunked JSON body", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked, 411, "length_required"},
        {"two different Content-Lengths",
         head + "Content-Length: 13\r\nContent-Length: " + std::to_string(13 + smuggled.size()) + "\r\n\r\n" + json +
             smuggled,
         400, "bad_request"},
        {"Content-Length and Transfer-Encoding",
         head + "Content-Length: " + std::to_string(chunked.size() + smuggled.size()) +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + smuggled,
         400, "bad_request"},
        {"Transfer-Encoding and Content-Length",
         head + "Transfer-Encoding: chunked\r\nContent-Length: 13\r\n\r\n" + json + smuggled, 400, "bad_request"},
        {"a coding other than chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked + smuggled, 400,
         "bad_request"},
        {"Transfer-Encoding twice",
         head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + smuggled, 400,
         "bad_request"},
        {"a Content-Length list", head + "Content-Length: 13, 13\r\n\r\n" + json + smuggled, 400, "bad_request"},
        {"a negative Content-Length", head + "Content-Length: -1\r\n\r\n" + json + smuggled, 400, "bad_request"},
        {"a gzip body", head + "Content-Encoding: gzip\r\nContent-Length: 13\r\n\r\n" + json, 415,
         "unsupported_encoding"},
        {"a deflate body", head + "Content-Encoding: deflate\r\nContent-Length: 13\r\n\r\n" + json, 415,
         "unsupported_encoding"},
        {"an identity body", head + "Content-Encoding: identity\r\nContent-Length: 13\r\n\r\n" + json, 400,
         "bad_email"},
        {"a JSON body too big", head + "Content-Length: 70000\r\n\r\n" + json + smuggled, 413, "too_large"},
        {"a JSON body too big, sent when asked for", head + "Content-Length: 70000\r\nExpect: 100-continue\r\n\r\n",
         413, "too_large"},
        {"65 headers", head + many_headers + "Content-Length: 13\r\n\r\n" + json, 431, "headers_too_large"},
        {"33 KB of headers", head + big_headers + "Content-Length: 13\r\n\r\n" + json, 431, "headers_too_large"},
        {"an upload", upload_head + "Content-Length: 834\r\n\r\n" + mp3_frames(2), 200, ""},
        {"a chunked upload", upload_head + "Transfer-Encoding: chunked\r\n\r\n" + chunks(mp3_frames(2)) + "0\r\n\r\n",
         200, ""},
        // Refused before the rest of the body arrives, which it never does here.
        {"an upload over the limit", upload_head + "Content-Length: 4001\r\n\r\n" + mp3_frames(2), 413, "too_large"},
        {"a chunked upload over the limit", upload_head + "Transfer-Encoding: chunked\r\n\r\n" + chunks(mp3_frames(10)),
         413, "too_large"},
        {"a signed-out chunked upload over the limit",
         "POST /api/uploads HTTP/1.1\r\nHost: share.example\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunks(mp3_frames(10)),
         413, "too_large"},
        {"an upload over the limit, sent when asked for",
         upload_head + "Content-Length: 4001\r\nExpect: 100-continue\r\n\r\n", 413, "too_large"},
    };
    for (const auto& c : cases) {
        // Each case has a connection of its own, so what one leaves unread cannot reach the next.
        const std::string replies = raw_exchange(port_, c.request);
        // One reply, and nothing behind the refused body is taken for a request of its own.
        EXPECT_EQ(reply_statuses(replies), std::vector<int>{c.status}) << c.name << "\n" << replies;
        // The error is searched for as a whole JSON body, since the text also holds the status
        // line and the headers.
        if (!c.error.empty()) {
            EXPECT_NE(replies.find(R"({"error":")" + c.error + R"("})"), std::string::npos) << c.name << "\n"
                                                                                            << replies;
        }
        // The start of the answer to the request placed behind the body. It must not turn up
        // anywhere in the exchange.
        EXPECT_EQ(replies.find(R"({"discord")"), std::string::npos) << c.name;
    }

    // The plain upload and the chunked one within the limit are the two that were stored; the
    // refused ones added no record and no blob.
    EXPECT_EQ(body_of(client_->Get("/api/uploads", auth(token)))["items"].size(), 2u);
    EXPECT_EQ(blob_files(), 4u);

    // A compressed upload is refused as it stands, never inflated.
    client_->set_compress(true);
    // Five frames are 2085 bytes before compression and within the limit of 4000, so the refusal
    // is due to the encoding and not to the size.
    auto compressed = upload(token, mp3_frames(5));
    client_->set_compress(false);
    EXPECT_EQ(compressed->status, 415);
    EXPECT_EQ(error_of(compressed), "unsupported_encoding");
    EXPECT_EQ(blob_files(), 4u);
}

TEST_P(ServiceApiTest, StoredTextsRefuseControlCharacters) {
    start();
    const std::string token = sign_in("cc@example.com");
    ASSERT_EQ(client_->Patch("/api/me", auth(token), R"({"name":"Ada"})", "application/json")->status, 200);
    // Asked for after the sign-in above, so an unused code is open while the cases run: the device
    // case sends it, and the last step needs it to still work.
    ASSERT_EQ(post_json("/api/auth/email", {{"email", "cc@example.com"}})->status, 200);
    // The outbox now holds two mails to this address. The newest one has the open code; the
    // other's was used to sign in.
    const std::string code = mailed_code("cc@example.com");
    struct Case {
        std::string name;
        std::function<httplib::Result()> send;
    };
    // The requests are kept as functions and sent in one loop, so the three fields share the same
    // checks.
    std::vector<Case> cases;
    for (const std::string title : {"a%0D%0Ab", "a%0Ab", "a%00b", "a%00", "%00b", "a%09b", "a%1Bb", "a%7Fb", "%0D"}) {
        // The title is captured by value because the loop variable is gone when send() is called.
        // The token and the code outlive the list and are captured by reference.
        cases.push_back({"title " + title, [&, title] { return upload(token, mp3_frames(2), title); }});
    }
    // The length of 5 keeps the zero byte and the letter after it; without it the text would end
    // at "Ada". A tab or carriage return at either end is refused and not trimmed away, unlike the
    // spaces of an ordinary name.
    for (const std::string& name :
         std::vector<std::string>{"Ada\nLovelace", std::string("Ada\0x", 5), "Ada\r", "\tAda"}) {
        cases.push_back({"name", [&, name] {
                             return client_->Patch("/api/me", auth(token), to_compact_text(Json{{"name", name}}),
                                                   "application/json");
                         }});
    }
    cases.push_back({"device", [&] {
                         return post_json("/api/auth/verify",
                                          {{"email", "cc@example.com"}, {"code", code}, {"device", "QUOM\r\nX: y"}});
                     }});
    for (const auto& c : cases) {
        auto reply = c.send();
        // Each request but for its one text is valid, so a 400 has to come from the control
        // character, as the error code confirms.
        EXPECT_EQ(reply->status, 400) << c.name;
        EXPECT_EQ(error_of(reply), "control_characters") << c.name;
    }
    EXPECT_EQ(body_of(client_->Get("/api/uploads", auth(token)))["items"].size(), 0u);
    // The name set at the start is still there: a refused change leaves the old one in place.
    EXPECT_EQ(body_of(client_->Get("/api/me", auth(token)))["user"]["name"], "Ada");
    EXPECT_EQ(blob_files(), 0u);
    // The refused device took none of the code's tries.
    auto verified =
        post_json("/api/auth/verify", {{"email", "cc@example.com"}, {"code", code}, {"device", "QUOM for Linux"}});
    // Signing in with the code after the refused try shows that the device text is checked before
    // the code is used up.
    EXPECT_EQ(verified->status, 200) << verified->body;
}

TEST_P(ServiceApiTest, OnlyTheConfiguredOriginIsAllowedAcrossOrigins) {
    start();
    // Browsers send this request ahead of the real one and without a token, so it has to be
    // answered without a sign-in.
    auto preflight = client_->Options("/api/uploads", {{"Origin", "quom://localhost"},
                                                       {"Access-Control-Request-Method", "POST"},
                                                       {"Access-Control-Request-Headers", "authorization,x-title"}});
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "quom://localhost");
    // A browser sends just the headers named here, so a new upload header must be added to this
    // list before a web page can use it.
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"),
              "Authorization, Content-Type, X-Title, X-Duration-Ms, X-Peaks");
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"), "GET, POST, PATCH, DELETE, OPTIONS");

    auto foreign = client_->Options("/api/uploads",
                                    {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    // A foreign origin is refused, and the missing header would be enough for its browser to hold
    // back the real request.
    EXPECT_EQ(foreign->status, 403);
    EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));

    // The permission has to be on the real reply too, not just on the preflight.
    EXPECT_EQ(
        client_->Get("/api/config", {{"Origin", "quom://localhost"}})->get_header_value("Access-Control-Allow-Origin"),
        "quom://localhost");
    // Errors need the header as well: without it a page could not read the signed_out code and
    // would see a failed request instead.
    auto signed_out = client_->Get("/api/me", {{"Origin", "quom://localhost"}});
    EXPECT_EQ(signed_out->get_header_value("Access-Control-Allow-Origin"), "quom://localhost");
    // Without the header the browser keeps the reply from the page that asked for it.
    EXPECT_FALSE(
        client_->Get("/api/config", {{"Origin", "https://evil.example"}})->has_header("Access-Control-Allow-Origin"));
}

TEST_P(ServiceApiTest, FailuresAreJsonErrors) {
    start();
    // The path is under /api, so the 404 is a JSON error and not the page a share link gets.
    auto unknown = client_->Get("/api/nothing");
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"error":"not_found"})");
    // 70 KB of spaces are no JSON either, so too_large rather than bad_request shows that the size
    // is judged first.
    auto big = client_->Post("/api/auth/email", std::string(70 * 1024, ' '), "application/json");
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(error_of(big), "too_large");

    // Bytes that vanished from under a record are a fault of ours: 500 and a log line.
    const std::string token = sign_in("f@example.com");
    const std::string id = body_of(upload(token, mp3_frames(2)))["id"];
    // The bytes are removed directly from the store in use, while the record still names them.
    if (s3_blobs_) {
        s3_blobs_->remove_all();
    } else {
        std::filesystem::remove_all(folder_ / "blobs");
    }
    auto fault = client_->Get(("/s/" + id + ".mp3").c_str());
    EXPECT_EQ(fault->status, 500);
    // The whole body is compared: the reply names no file and no cause.
    EXPECT_EQ(fault->body, R"({"error":"server_error"})");
}

TEST_P(ServiceApiTest, TheUpdateEndpointOffersTheNewestNewerRelease) {
    // Releases lie under the data folder by system and architecture, the same two parts the
    // request path names. Windows gets a folder with nothing in it and aarch64 none at all, and
    // both have to read as no update.
    const auto folder = folder_ / "releases" / "linux" / "x86_64";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(folder_ / "releases" / "windows" / "x86_64");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the Service reads it.
    auto write = [&](const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; };
    write(
        "a.json",
        R"({"version":"0.3.0","notes":"Three","pub_date":"2026-01-01T00:00:00Z","url":"https://x/0.3.0.tar.gz","signature":"c2ln","bundle_id":"com.tarnbridge.quom"})");
    write(
        "b.json",
        R"({"version":"0.10.0","notes":"Ten","url":"https://x/0.10.0.tar.gz","signature":"c2ln","bundle_id":"com.tarnbridge.quom","critical":true})");
    // The beta of the version above, to be passed over in favour of the finished release.
    write(
        "c.json",
        R"({"version":"0.10.0-beta.2","url":"https://x/b.tar.gz","signature":"c2ln","bundle_id":"com.tarnbridge.quom"})");
    // A release file with a version that cannot be read is skipped and does not keep the others
    // from being offered.
    write("broken.json", R"({"version":"ten"})");
    start();
    struct Case {
        std::string path;
        int status;
        std::string version;
    };
    // Versions are compared number by number: 0.10.0 is newer than 0.9.9 and 0.3.0, although it
    // sorts before both as text. A finished release is newer than its beta, so 0.10.0-beta.1 is
    // offered 0.10.0. The encoded slashes must not lead to another folder and give 404, and a
    // version that does not parse gives 400.
    for (const auto& c : std::vector<Case>{
             {"/api/update/linux/x86_64/0.2.1", 200, "0.10.0"},
             {"/api/update/linux/x86_64/0.9.9", 200, "0.10.0"},
             {"/api/update/linux/x86_64/0.10.0-beta.1", 200, "0.10.0"},
             {"/api/update/linux/x86_64/0.10.0", 204, ""},
             {"/api/update/linux/x86_64/1.0.0", 204, ""},
             {"/api/update/windows/x86_64/0.2.1", 204, ""},
             {"/api/update/linux/aarch64/0.2.1", 204, ""},
             {"/api/update/linux/..%2F..%2Fx86_64/0.2.1", 404, ""},
             {"/api/update/linux/x86_64/zero", 400, ""},
         }) {
        auto reply = client_->Get(c.path.c_str());
        EXPECT_EQ(reply->status, c.status) << c.path;
        // A 204 has no body, so the fields are compared for an offered release only.
        if (c.status == 200) {
            EXPECT_EQ(body_of(reply)["version"], c.version) << c.path;
            EXPECT_EQ(body_of(reply)["critical"], true);
            EXPECT_EQ(body_of(reply)["bundle_id"], "com.tarnbridge.quom");
        }
    }
}

TEST_P(ServiceApiTest, DiscordSignInEndsInTheProgramThatStartedIt) {
    testing::FakeDiscord discord;
    offer_discord(discord);
    start();
    EXPECT_EQ(client_->Get("/api/config")->body, R"({"discord":true})");

    // Plays the program that waits for the grant. Its port goes into the start request, and the
    // redirect after the consent has to lead back to it.
    testing::LoopbackListener loopback;
    const std::string port = std::to_string(loopback.port());
    const std::string state = "0123456789abcdef0123456789abcdef0123";
    auto start_reply = client_->Get(start_path(state, port, kChallenge).c_str());
    ASSERT_EQ(start_reply->status, 302);
    // The test's HTTP client hands the Location header over percent-decoded; the exact
    // encoding is checked in the unit tests.
    EXPECT_EQ(start_reply->get_header_value("Location"),
              discord.base_url() +
                  "/oauth2/authorize?response_type=code&client_id=client-123&scope=identify email"
                  "&redirect_uri=https://share.example/api/auth/discord/callback&state=" +
                  state + "&prompt=consent");

    // A code Discord does not know, or a cancelled consent, leaves the sign-in waiting.
    EXPECT_EQ(consent(state, "bad")->status, 502);
    // No code came back, so the Service itself answers 400; the 502 above stands for a code that
    // Discord turned down.
    EXPECT_EQ(consent(state, "")->status, 400);
    EXPECT_TRUE(loopback.arrivals().empty());

    auto back = consent(state);
    ASSERT_EQ(back->status, 302) << back->body;
    // OAuth2 wants the token request to repeat the redirect address of the first step, so the fake
    // notes what it was sent.
    EXPECT_EQ(discord.last_redirect_uri, "https://share.example/api/auth/discord/callback");
    const std::string location = back->get_header_value("Location");
    std::smatch parts;
    // The whole location has to match, so there is room for the grant and the state and for
    // nothing else, such as a token.
    ASSERT_TRUE(std::regex_match(
        location, parts,
        std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?grant=([A-Za-z0-9_-]{43})&state=([0-9a-f]{36})")))
        << location;
    EXPECT_EQ(parts[1], port);
    EXPECT_EQ(parts[3], state);
    EXPECT_EQ(follow(location), 200);
    // The reply of the loopback listener has arrived by now, and it notes the arrival before
    // answering, so no waiting is needed.
    auto arrivals = loopback.arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].grant, parts[2]);
    EXPECT_EQ(arrivals[0].state, state);

    // The grant and the verifier give one token, once.
    auto exchanged = exchange(arrivals[0].grant, kVerifier);
    ASSERT_EQ(exchanged->status, 200) << exchanged->body;
    const std::string token = body_of(exchanged)["token"];
    EXPECT_EQ(token.size(), 43u);
    // The same grant and verifier once more: the first exchange has used the grant up.
    auto again = exchange(arrivals[0].grant, kVerifier);
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(error_of(again), "invalid_grant");

    auto me = body_of(client_->Get("/api/me", auth(token)));
    EXPECT_EQ(me["user"]["name"], "Nelly");
    // The Discord user has a verified address, and still the new account shows none. The address
    // serves to find an account that already has it, as the test on joining accounts shows.
    EXPECT_EQ(me["user"]["email"], "");
    EXPECT_EQ(me["user"]["discord"], true);
    // Built from the configured image address, the user's id and the avatar value of the user
    // record.
    EXPECT_EQ(me["user"]["avatar"],
              "https://cdn.example/avatars/80351110224678912/8342729096ea3675442027381ff50dfe.png");

    // A finished sign-in cannot be finished again.
    EXPECT_EQ(consent(state)->status, 400);
    // Still one arrival, so the refused callback sent nobody to the program.
    EXPECT_EQ(loopback.arrivals().size(), 1u);

    // The same Discord account signs in to the same QUOM account.
    const std::string token2 = discord_sign_in("fedcba9876543210fedcba9876543210fedc");
    EXPECT_NE(token2, token);
    // The id is what counts here, as two accounts could well show the same name.
    EXPECT_EQ(body_of(client_->Get("/api/me", auth(token2)))["user"]["id"], me["user"]["id"]);
}

TEST_P(ServiceApiTest, DiscordSignInsAndGrantsExpire) {
    testing::FakeDiscord discord;
    offer_discord(discord);
    start();
    testing::LoopbackListener loopback;
    const std::string port = std::to_string(loopback.port());

    // A sign-in waits five minutes for Discord's consent.
    const std::string late = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    ASSERT_EQ(client_->Get(start_path(late, port, kChallenge).c_str())->status, 302);
    // At exactly five minutes the wait is already over, as with the other limits.
    clock_.advance(std::chrono::milliseconds(5 * kMinute));
    EXPECT_EQ(consent(late)->status, 400);

    // A grant waits two minutes for its exchange.
    const std::string slow = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    // This sign-in starts after the clock was moved, so its own five minutes have only just begun.
    ASSERT_EQ(client_->Get(start_path(slow, port, kChallenge).c_str())->status, 302);
    auto back = consent(slow);
    ASSERT_EQ(back->status, 302);
    ASSERT_EQ(follow(back->get_header_value("Location")), 200);
    // The grant did reach the program; what comes too late is the exchange.
    ASSERT_EQ(loopback.arrivals().size(), 1u);
    // Exactly two minutes, which is again the first moment that is too late.
    clock_.advance(std::chrono::milliseconds(2 * kMinute));
    auto exchanged = exchange(loopback.arrivals()[0].grant, kVerifier);
    EXPECT_EQ(exchanged->status, 400);
    EXPECT_EQ(error_of(exchanged), "invalid_grant");
}

TEST_P(ServiceApiTest, AGrantNeedsTheVerifierOfItsChallenge) {
    testing::FakeDiscord discord;
    offer_discord(discord);
    start();
    testing::LoopbackListener loopback;
    const std::string state = "cccccccccccccccccccccccccccccccccccc";
    ASSERT_EQ(client_->Get(start_path(state, std::to_string(loopback.port()), kChallenge).c_str())->status, 302);
    auto back = consent(state);
    ASSERT_EQ(back->status, 302);
    ASSERT_EQ(follow(back->get_header_value("Location")), 200);
    ASSERT_EQ(loopback.arrivals().size(), 1u);
    // Taken once from the listener, since the requests below all use the same grant.
    const std::string grant = loopback.arrivals()[0].grant;

    // Requests that are no exchange at all are refused as such.
    for (const std::string& body :
         {std::string(R"({"grant":")") + grant + R"("})", std::string(R"({"verifier":")") + kVerifier + R"("})",
          std::string(R"({"grant":")") + grant + R"(","verifier":"short"})",
          std::string(R"({"grant":")") + grant + R"(","verifier":7})", std::string("[]")}) {
        // The bodies lack one of the two fields, have a verifier of the wrong length or type, or
        // are no object. bad_request sets them apart from invalid_grant, the answer to a
        // well-formed try that fails.
        auto reply = client_->Post("/api/auth/discord/exchange", body, "application/json");
        EXPECT_EQ(reply->status, 400) << body;
        EXPECT_EQ(error_of(reply), "bad_request") << body;
    }
    // A wrong verifier fails and uses the grant up: the right one comes too late.
    auto wrong = exchange(grant, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXK");
    // The verifier sent has the right length and characters and differs from kVerifier in its last
    // letter alone, K for k.
    EXPECT_EQ(wrong->status, 400);
    EXPECT_EQ(error_of(wrong), "invalid_grant");
    // The failed try must not give out a token next to the error.
    EXPECT_EQ(wrong->body.find("token"), std::string::npos);
    auto right = exchange(grant, kVerifier);
    // Same status and error as for the wrong verifier, so the reply does not say which of the two
    // was at fault.
    EXPECT_EQ(right->status, 400);
    EXPECT_EQ(error_of(right), "invalid_grant");
}

TEST_P(ServiceApiTest, ADiscordSignInNeedsAStateALoopbackPortAndAChallenge) {
    testing::FakeDiscord discord;
    offer_discord(discord);
    start();
    const std::string state = "0123456789abcdef0123456789abcdef0123";
    struct Case {
        std::string state, port, challenge;
    };
    // A state is 36 lower-case hex digits, a port a plain decimal number from 1024 to 65535, a
    // challenge 43 base64url characters. Several rows miss by one: 1023 and 65536 for the port, 42
    // and 44 characters for the challenge. 008000 is refused for its leading zeros although its
    // value is in range, and the last two rows use a character outside base64url.
    for (const Case& c : std::vector<Case>{
             {"", "8000", kChallenge},
             {"0123", "8000", kChallenge},
             {"0123456789ABCDEF0123456789ABCDEF0123", "8000", kChallenge},
             {"0123456789abcdef0123456789abcdef012g", "8000", kChallenge},
             {state, "", kChallenge},
             {state, "0", kChallenge},
             {state, "80", kChallenge},
             {state, "1023", kChallenge},
             {state, "65536", kChallenge},
             {state, "99999", kChallenge},
             {state, "-8000", kChallenge},
             {state, "8000a", kChallenge},
             {state, "008000", kChallenge},
             {state, "8000", ""},
             {state, "8000", std::string(kChallenge).substr(1)},
             {state, "8000", std::string(kChallenge) + "A"},
             {state, "8000", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw+cM"},
             {state, "8000", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw.cM"},
         }) {
        auto reply = client_->Get(start_path(c.state, c.port, c.challenge).c_str());
        EXPECT_EQ(reply->status, 400) << c.state << " " << c.port << " " << c.challenge;
        EXPECT_EQ(error_of(reply), "bad_request") << c.state << " " << c.port << " " << c.challenge;
    }
    // Nothing was remembered for the refused starts.
    EXPECT_EQ(consent(state)->status, 400);
    // The edges of the port range are taken.
    for (const std::string port : {"1024", "65535"}) {
        // Each port needs a state of its own, because a state that has been started keeps the port
        // it was started with.
        const std::string edge =
            port == "1024" ? "dddddddddddddddddddddddddddddddddddd" : "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
        ASSERT_EQ(client_->Get(start_path(edge, port, kChallenge).c_str())->status, 302) << port;
        auto back = consent(edge);
        ASSERT_EQ(back->status, 302) << port;
        // Nothing has to listen on these ports: the redirect is compared and not followed.
        EXPECT_TRUE(back->get_header_value("Location").starts_with("http://127.0.0.1:" + port + "/?grant=")) << port;
    }
}

// A sign-in can be started by one side and consented to by another. The grant travels through the
// browser of whoever consents, to a loopback port there, so knowing the state and the verifier is
// not enough to get a token.
TEST_P(ServiceApiTest, WhoeverPicksTheStateCannotTakeTheSignInOfWhoeverConsents) {
    testing::FakeDiscord discord;
    offer_discord(discord);
    start();
    // The attacker picks a state and a challenge of its own (it knows the verifier), and
    // hands the victim the Service's own start link.
    const std::string state = "abcdefabcdefabcdefabcdefabcdefabcdef";
    // This verifier fits the challenge in the link, so the missing grant is all that stands
    // between its holder and a token.
    const std::string attacker_verifier = kVerifier;
    testing::LoopbackListener victims_loopback;  // whatever listens on that port on the victim's machine
    const std::string link = start_path(state, std::to_string(victims_loopback.port()), kChallenge);
    // The attacker opens the link too, and once more naming another port: the first start stays.
    testing::LoopbackListener other_port;
    ASSERT_EQ(client_->Get(link.c_str())->status, 302);
    // Answered like any other start, so the reply does not show that the new port was ignored.
    // That comes out in the redirect after the consent.
    ASSERT_EQ(client_->Get(start_path(state, std::to_string(other_port.port()), kChallenge).c_str())->status, 302);

    // The victim follows the link, consents at Discord, and the browser is sent on.
    httplib::Client victims_browser("127.0.0.1", port_);
    // The third start with this state; it is answered like the first and sends the browser on to
    // Discord.
    ASSERT_EQ(victims_browser.Get(link.c_str())->status, 302);
    auto back = victims_browser.Get(("/api/auth/discord/callback?code=good-code&state=" + state).c_str());
    ASSERT_EQ(back->status, 302);
    const std::string location = back->get_header_value("Location");
    // The grant goes nowhere but the victim's own machine.
    EXPECT_TRUE(location.starts_with("http://127.0.0.1:" + std::to_string(victims_loopback.port()) + "/?grant="))
        << location;
    // The grant belongs in the Location header alone, which the browser follows without showing it
    // to anyone.
    EXPECT_EQ(back->body.find("grant"), std::string::npos);
    EXPECT_EQ(follow(location), 200);
    ASSERT_EQ(victims_loopback.arrivals().size(), 1u);
    EXPECT_TRUE(other_port.arrivals().empty());

    // The attacker, with the state and the verifier but not the grant, gets no token by
    // any route.
    httplib::Client attacker("127.0.0.1", port_);
    // No path hands out a token for a state; a token has to be fetched with the grant.
    EXPECT_EQ(attacker.Get(("/api/auth/poll/" + state).c_str())->status, 404);
    // The state and the challenge are known to whoever made the link, so they are tried as grants,
    // along with a value that is simply wrong.
    for (const std::string& grant : {state, std::string(kChallenge), std::string("x")}) {
        auto tried =
            attacker.Post("/api/auth/discord/exchange",
                          to_compact_text(Json{{"grant", grant}, {"verifier", attacker_verifier}}), "application/json");
        EXPECT_EQ(tried->status, 400) << grant;
        EXPECT_EQ(tried->body.find("token"), std::string::npos) << grant;
    }
    // The sign-in has been finished, so a second callback with the same state gets no new grant
    // even with a good code.
    EXPECT_EQ(attacker.Get(("/api/auth/discord/callback?code=good-code&state=" + state).c_str())->status, 400);
    EXPECT_EQ(victims_loopback.arrivals().size(), 1u);
    EXPECT_TRUE(other_port.arrivals().empty());
}

TEST_P(ServiceApiTest, ADiscordAccountWithAKnownVerifiedAddressJoinsThatAccount) {
    testing::FakeDiscord discord;
    offer_discord(discord);
    start();
    // Has to come first: it creates the account whose address the Discord user's verified address
    // then matches. Without it the Discord sign-in would make an account that shows no address.
    const std::string email_token = sign_in("nelly@example.com");
    const std::string token = discord_sign_in("00000000000000000000000000000000abcd");
    ASSERT_FALSE(token.empty());
    auto me = body_of(client_->Get("/api/me", auth(token)));
    EXPECT_EQ(me["user"]["email"], "nelly@example.com");
    EXPECT_EQ(me["user"]["discord"], true);
    // The token from the e-mail sign-in still works and names the same account, so the two were
    // joined and neither was replaced.
    EXPECT_EQ(me["user"]["id"], body_of(client_->Get("/api/me", auth(email_token)))["user"]["id"]);
}

TEST_P(ServiceApiTest, ADatabaseFromBeforeLoopbackSignInsMigratesAndSignsInWithDiscord) {
    testing::FakeDiscord discord;
    offer_discord(discord);
    start();
    // Back to how the first schema left a database, with a token parked for a state.
    for (const char* statement : {
             "DROP TABLE leases",
             "DROP TABLE auth_requests",
             "DROP TABLE discord_grants",
             "DROP TABLE discord_sign_ins",
             "ALTER TABLE uploads DROP COLUMN image_blob",
             "DELETE FROM schema_migrations WHERE version > 1",
             "CREATE TABLE parked_tokens (state_hash TEXT PRIMARY KEY, sealed TEXT NOT NULL, expires_at BIGINT NOT "
             "NULL)",
             "INSERT INTO parked_tokens VALUES ('aa', 'bb', 9000000000000)",
         }) {
        // The statements run on the connection of the running Service, and each has to succeed for
        // the database to be in the earlier form.
        ASSERT_TRUE(database_->run(statement)) << statement;
    }
    // Takes everything down in the order TearDown uses. The database is closed as well, so that
    // start() opens it anew, as a Service does after an update.
    service_->stop();
    serving_.join();
    service_.reset();
    database_.reset();

    start();
    // The query has to fail: the table with the old tokens is gone after the migration.
    EXPECT_FALSE(database_->run("SELECT state_hash FROM parked_tokens"));
    auto versions = database_->run("SELECT version FROM schema_migrations ORDER BY version");
    ASSERT_TRUE(versions);
    // The first version was left in the table above, so 2, 3 and 4 are the ones that were applied
    // again.
    ASSERT_EQ(versions->size(), 4u);
    EXPECT_EQ(as_int((*versions)[1][0]), 2);
    EXPECT_EQ(as_int((*versions)[2][0]), 3);
    EXPECT_EQ(as_int((*versions)[3][0]), 4);
    // A complete sign-in uses the tables that were dropped above, so it shows that they were made
    // again in a usable form.
    const std::string token = discord_sign_in("0000000000000000000000000000000000ff");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(body_of(client_->Get("/api/me", auth(token)))["user"]["discord"], true);
}

// The store reads each column into its field: accounts with and without an address or
// Discord, uploads with and without an expiry, newest first, and a refused upload leaves
// no trace.
TEST_P(ServiceApiTest, TheStoreReadsAccountsAndUploadsIntoTheirFields) {
    start();
    // The records are inserted directly, so that the test decides which columns are left empty:
    // here the Discord fields, in the next one the address.
    ASSERT_TRUE(
        database_->run("INSERT INTO users (id, email, created_at) VALUES ('mailed', 'a@example.com', $1)", {kStart}));
    ASSERT_TRUE(database_->run(
        "INSERT INTO users (id, discord_id, name, avatar, created_at) VALUES ('discord', '42', 'Ann', 'pic', $1)",
        {kStart}));
    struct AccountCase {
        const char* id;
        Account expected;
    };
    // A column without a value reads as an empty text, and having a discord_id as the flag in the
    // third place.
    for (const auto& c : std::vector<AccountCase>{{"mailed", {"mailed", "a@example.com", false, "", "", 0}},
                                                  {"discord", {"discord", "", true, "Ann", "pic", 0}}}) {
        auto found = find_account(*database_, c.id);
        // There are two layers: the result tells whether the query worked, the optional inside it
        // whether the account exists. That is why the account itself is **found.
        ASSERT_TRUE(found && *found) << c.id;
        const Account& a = **found;
        // std::tie compares the fields one by one, so Account needs no comparison of its own.
        EXPECT_EQ(std::tie(a.id, a.email, a.discord, a.name, a.avatar, a.storage_bytes),
                  std::tie(c.expected.id, c.expected.email, c.expected.discord, c.expected.name, c.expected.avatar,
                           c.expected.storage_bytes))
            << c.id;
    }
    auto nobody = find_account(*database_, "nobody");
    ASSERT_TRUE(nobody);
    // An unknown id is an empty optional inside a good result, not an error.
    EXPECT_FALSE(*nobody);
    ASSERT_TRUE(rename_account(*database_, "mailed", "Bea"));
    EXPECT_EQ((*find_account(*database_, "mailed"))->name, "Bea");

    // The sizes 100, 200 and 300 make 600 of the 1000 bytes allowed below. The fourth upload has
    // 401, one byte more than is left.
    const NewUpload kept{"kept", "mailed", "Kept", "blob-1", 100, 2000, "1,2", kStart, std::nullopt, std::nullopt};
    const NewUpload expiring{"expiring", "mailed", "Expiring", "blob-2",    200,
                             3000,       "3",      kStart + 1, kStart + 50, std::nullopt};
    const NewUpload expired{"expired", "mailed", "Expired",  "blob-3",    300,
                            4000,      "",       kStart + 2, kStart + 10, std::nullopt};
    const NewUpload too_big{"too-big", "mailed", "Too big",  "blob-4",     401,
                            1000,      "",       kStart + 3, std::nullopt, std::nullopt};
    for (const auto* upload : {&kept, &expiring, &expired}) {
        auto added = add_upload(*database_, *upload, 1000);
        ASSERT_TRUE(added && *added) << upload->id;
    }
    auto refused = add_upload(*database_, too_big, 1000);
    // A refusal for lack of room is a good result holding false, which keeps it apart from a query
    // that failed.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    // The upload that has expired by the time asked about below is still part of the sum: its
    // bytes count until it is removed.
    EXPECT_EQ((*find_account(*database_, "mailed"))->storage_bytes, 600);

    // At kStart + 20 the upload ending at + 10 is over, the one ending at + 50 is not, and the
    // first has no end. The newest comes first, so the one created at + 1 precedes the one created
    // at + 0.
    auto live = live_uploads(*database_, "mailed", kStart + 20);
    ASSERT_TRUE(live);
    ASSERT_EQ(live->size(), 2u);
    const UploadRecord& newest = (*live)[0];
    EXPECT_EQ(std::tie(newest.id, newest.title, newest.bytes, newest.duration_ms, newest.created_at, newest.peaks),
              std::tie(expiring.id, expiring.title, expiring.bytes, expiring.duration_ms, expiring.created_at,
                       expiring.peaks));
    EXPECT_EQ(newest.plays, 0);
    EXPECT_EQ(newest.expires_at, std::optional<int64_t>(kStart + 50));
    EXPECT_EQ((*live)[1].id, "kept");
    EXPECT_EQ((*live)[1].expires_at, std::nullopt);
    EXPECT_EQ(*count_live_uploads(*database_, "mailed", kStart + 20), 2);
    // An account without uploads counts as 0 and is no error.
    EXPECT_EQ(*count_live_uploads(*database_, "discord", kStart + 20), 0);

    // Only the owner removes an upload, and its bytes leave the account's usage.
    auto by_other = remove_upload(*database_, "kept", "discord");
    ASSERT_TRUE(by_other);
    // The wrong owner gets the same empty answer as an upload that does not exist.
    EXPECT_EQ(*by_other, std::nullopt);
    auto by_owner = remove_upload(*database_, "kept", "mailed");
    ASSERT_TRUE(by_owner);
    ASSERT_TRUE(*by_owner);
    // The removal returns the names of the blobs, so that the caller can delete them from the
    // store; the picture is empty because none was given.
    EXPECT_EQ((*by_owner)->audio, "blob-1");
    EXPECT_EQ((*by_owner)->image, std::nullopt);
    // 600 less the 100 bytes of the upload just removed.
    EXPECT_EQ((*find_account(*database_, "mailed"))->storage_bytes, 500);
    // Removing it a second time finds nothing, so its bytes cannot be taken off the usage twice.
    EXPECT_EQ(*remove_upload(*database_, "kept", "mailed"), std::nullopt);
}

TEST_P(ServiceApiTest, TheStoreKeepsSignInRecordsUntilTheJanitorsCutOff) {
    start();
    // One hour after the codes below are made, so the cut-off for codes and the time for expiries
    // are two different values.
    const int64_t now = kStart + kHour;
    ASSERT_TRUE(add_discord_account(*database_, NewDiscordAccount{"discord", "42", "Ann", "pic", kStart}));
    EXPECT_EQ(*find_account_id_by_discord(*database_, "42"), std::optional<std::string>("discord"));
    ASSERT_TRUE(add_email_account(*database_, "mailed", "a@example.com", kStart));
    // An address's account is linked to one Discord user only.
    EXPECT_EQ(*link_discord_by_email(*database_, "7", "a@example.com"), std::optional<std::string>("mailed"));
    // The account is already linked to user 7, so user 8 gets an empty answer, and so does user 9,
    // whose address no account has. Neither counts as an error.
    EXPECT_EQ(*link_discord_by_email(*database_, "8", "a@example.com"), std::nullopt);
    EXPECT_EQ(*link_discord_by_email(*database_, "9", "b@example.com"), std::nullopt);

    // Codes made at the cut-off go, later ones stay; sign-ins and grants go once expired.
    for (const auto& [id, created] : std::vector<std::pair<std::string, int64_t>>{{"old", kStart}, {"new", kStart + 1}})
        ASSERT_TRUE(add_code(*database_, NewCode{id, id + "@example.com", "client", id + "-salt", id + "-hash", created,
                                                 created + kHour}));
    // The records come in pairs on either side of the limit: one that expires at now is removed,
    // one that expires a millisecond later stays.
    ASSERT_TRUE(add_discord_sign_in(*database_, NewDiscordSignIn{"ended", 2000, "c1", now}));
    ASSERT_TRUE(add_discord_sign_in(*database_, NewDiscordSignIn{"waiting", 2001, "c2", now + 1}));
    ASSERT_TRUE(add_discord_grant(*database_, NewDiscordGrant{"spent", "discord", "c3", now}));
    ASSERT_TRUE(add_discord_grant(*database_, NewDiscordGrant{"fresh", "discord", "c4", now + 1}));
    // Takes two times: codes are judged by when they were made, against kStart, and sign-ins and
    // grants by when they expire, against now.
    ASSERT_TRUE(remove_stale_sign_ins(*database_, kStart, now));

    // Counting from 0 takes in every code the client still has, so 1 means that the old one is
    // really gone and not merely out of the window.
    EXPECT_EQ(*count_codes_for_client(*database_, "client", 0), 1);
    EXPECT_FALSE(*latest_code(*database_, "old@example.com"));
    auto code = latest_code(*database_, "new@example.com");
    ASSERT_TRUE(code && *code);
    EXPECT_EQ((*code)->id, "new");
    EXPECT_EQ((*code)->salt, "new-salt");
    EXPECT_EQ((*code)->hash, "new-hash");
    // Looked up as at the start, so only removal hides a record, not its expiry.
    EXPECT_FALSE(*end_discord_sign_in(*database_, "ended", kStart));
    auto waiting = end_discord_sign_in(*database_, "waiting", kStart);
    ASSERT_TRUE(waiting && *waiting);
    // The port and the challenge come back as stored; the callback needs both, the port for the
    // redirect and the challenge for the grant.
    EXPECT_EQ((*waiting)->port, 2001);
    EXPECT_EQ((*waiting)->challenge, "c2");
    EXPECT_FALSE(*take_discord_grant(*database_, "spent", kStart));
    auto fresh = take_discord_grant(*database_, "fresh", kStart);
    ASSERT_TRUE(fresh && *fresh);
    // The grant names the account it was given for, so the exchange needs no further input to know
    // whom to sign in.
    EXPECT_EQ((*fresh)->user_id, "discord");
    EXPECT_EQ((*fresh)->challenge, "c4");
}

TEST_P(ServiceApiTest, InstancesOnOneDatabaseShareEachClientsSignInAllowance) {
    // Four can be split evenly between two instances, so neither would reach the limit if each
    // kept a count of its own.
    config_.auth_requests_per_minute = 4;
    start();
    auto second = start_another(*blobs_);
    ASSERT_TRUE(second);
    // The address is refused with a 400 but the request is counted, so no mail is needed to use up
    // the allowance.
    const std::string bad = to_compact_text(Json{{"email", "x"}});
    auto ask = [&](httplib::Client& client) { return client.Post("/api/auth/email", bad, "application/json"); };
    // Two requests at each instance use up the client's four.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ask(*client_)->status, 400);
        EXPECT_EQ(ask(*second->client)->status, 400);
    }
    // The fifth request is refused here and the sixth at the other instance, though each of them
    // has answered just two.
    EXPECT_EQ(error_of(ask(*second->client)), "too_many_requests");
    EXPECT_EQ(error_of(ask(*client_)), "too_many_requests");
    clock_.advance(std::chrono::milliseconds(kMinute));
    // bad_email means that the request was let through again: the new minute holds for both
    // instances.
    EXPECT_EQ(error_of(ask(*second->client)), "bad_email");
}

TEST_P(ServiceApiTest, OneInstanceCleansUpAtATime) {
    config_.link_days = 1;
    start();
    const std::string token = sign_in("janitor@example.com");
    ASSERT_EQ(upload(token, mp3_frames(3))->status, 200);
    // Exactly the age at which an upload made now expires, so the sweep has one to remove.
    clock_.advance(std::chrono::milliseconds(kDay));
    ASSERT_EQ(blob_files(), 2u);  // its audio and its link picture

    // While another instance cleans, this one's janitor leaves the expired upload alone.
    auto other = open_database(config_.database, 1);
    ASSERT_TRUE(other) << other.error();
    // -1 tells a callback that never ran from a sweep that ran and removed nothing.
    int swept_meanwhile = -1;
    // The sweep runs inside the callback, while the other connection holds the right to clean. It
    // has to give way at once with 0; if it waited, the test would hang here.
    auto held = while_cleaning_alone(**other, "another instance", kStart + kDay, kMinute,
                                     [&] { swept_meanwhile = service_->sweep(); });
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(*held);
    EXPECT_EQ(swept_meanwhile, 0);
    EXPECT_EQ(blob_files(), 2u);

    // Once it is done, the next sweep is this instance's.
    bool nested = true;
    // The roles are changed round: this instance's connection holds the right, and the other one
    // asks for it from within.
    auto alone = while_cleaning_alone(*database_, "this instance", kStart + kDay, kMinute, [&] {
        auto again = while_cleaning_alone(**other, "another instance", kStart + kDay, kMinute, [] {});
        // Starts out as true and also becomes true when the call fails, so that nothing but a
        // clear refusal passes the check.
        nested = !again || *again;
    });
    ASSERT_TRUE(alone && *alone);
    EXPECT_FALSE(nested);
    // The clock has not moved since, so the right was given back when the callback returned and
    // not when its minute ran out.
    EXPECT_EQ(service_->sweep(), 1);
    EXPECT_EQ(blob_files(), 0u);
}

TEST_P(ServiceApiTest, HealthIsGoodOnlyWhileTheDatabaseAndTheBlobStoreAnswer) {
    start();
    auto good = client_->Get("/healthz");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
    // The whole body is compared, so nothing but the two states is told to whoever asks, with no
    // sign-in needed.
    EXPECT_EQ(body_of(good), (Json{{"database", "ok"}, {"blobs", "ok"}}));

    // An S3 store at a port where nothing listens any more, as when the store is stopped.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, so the system picks a free one, and getsockname below
    // reads which. The socket never listens and is closed again, so a connection to that port is
    // refused at once.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(listener);
    auto stopped = make_s3_blob_store(S3Location{"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                                 "quom-test", "us-east-1", "key", "secret"});
    // The new instance has the same working database, so the blobs are all that differs. It starts
    // although its store does not answer; the health check is where that shows.
    auto second = start_another(*stopped);
    ASSERT_TRUE(second);
    auto bad = second->client->Get("/healthz");
    ASSERT_TRUE(bad);
    // One part that is down makes the whole answer 503, while the body says which part it is.
    EXPECT_EQ(bad->status, 503);
    EXPECT_EQ(body_of(bad), (Json{{"database", "ok"}, {"blobs", "down"}}));
    // The store's address must not be in the reply, which can be read without a token.
    EXPECT_EQ(bad->body.find("127.0.0.1"), std::string::npos);
}

// The values are what GetParam() returns, and they also end the names of the tests, for which
// googletest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, ServiceApiTest, ::testing::Values("sqlite", "postgres", "s3"),
                         [](const auto& name) { return name.param; });

}  // namespace
}  // namespace quom::service
