// Clients that send their requests a few bytes at a time, over real HTTP on loopback:
// they must neither keep other clients waiting nor hold a connection past its deadlines.

#include "blob_store.hpp"
#include "database.hpp"
#include "open_database.hpp"
#include "mailer.hpp"
#include "secrets.hpp"
#include "fake_platform.hpp"
#include "service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quom::service {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A client connection on loopback that sends what it is given, a little at a time.
class RawClient {
public:
    explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    // False once the Service has ended the connection.
    bool send_text(const std::string& text) {
        return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // True when the Service closed (or reset) the connection: nothing more can be read.
    bool closed_by_service() {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return false;
        char byte = 0;
        const ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // Reads one whole reply (headers and a Content-Length body); its status, or 0 when
    // none came within the patience.
    int read_reply(std::chrono::milliseconds patience) {
        const auto give_up = Clock::now() + patience;
        std::string text;
        char buffer[4096];
        while (Clock::now() < give_up) {
            const auto end = text.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                const auto field = text.find("Content-Length: ");
                if (field != std::string::npos && field < end) length = std::stoul(text.substr(field + 16));
                if (text.size() >= end + 4 + length) return std::stoi(text.substr(9, 3));
            }
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return 0;
            text.append(buffer, static_cast<size_t>(n));
        }
        return 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

// What a slow client sends first, and then over and over, a line or a byte at a time.
struct Trickle {
    const char* name;
    std::string opening;
    std::string drip;
};

const Trickle kHeaderTrickle{"headers", "GET /api/config HTTP/1.1\r\nHost: quom\r\n", "X-Slow: 1\r\n"};
const Trickle kUploadTrickle{"upload body",
                             "POST /api/uploads HTTP/1.1\r\nHost: quom\r\nContent-Type: audio/mpeg\r\n"
                             "Content-Length: 100000\r\n\r\n",
                             "x"};
const Trickle kJsonTrickle{"JSON body",
                           "POST /api/auth/email HTTP/1.1\r\nHost: quom\r\nContent-Type: application/json\r\n"
                           "Content-Length: 4000\r\n\r\n",
                           " "};

class SlowClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(secrets_init());
        char folder_template[] = "/tmp/quom-slow-clients-test.XXXXXX";
        ASSERT_NE(mkdtemp(folder_template), nullptr);
        folder_ = folder_template;
        config_.listen_port = 0;
        config_.data = folder_;
        config_.database = "sqlite:" + (folder_ / "records.sqlite3").string();
    }

    void start() {
        auto database = open_database(config_.database, 4);
        ASSERT_TRUE(database) << database.error();
        database_ = std::move(*database);
        blobs_ = make_disk_blob_store(folder_ / "blobs");
        mailer_ = make_outbox_mailer(folder_ / "outbox", "no-reply@share.example");
        service_ = std::make_unique<Service>(config_, *database_, *blobs_, *mailer_, clock_);
        auto port = service_->bind();
        ASSERT_TRUE(port) << port.error();
        port_ = *port;
        serving_ = std::thread([this] { service_->serve(); });
    }

    void TearDown() override {
        slow_.clear();
        if (service_) service_->stop();
        if (serving_.joinable()) serving_.join();
        service_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Opens `count` connections that each send the trickle's opening.
    void open_slow_clients(const Trickle& trickle, int count) {
        for (int i = 0; i < count; ++i) {
            slow_.push_back(std::make_unique<RawClient>(port_));
            drips_.push_back(trickle.drip);
            ASSERT_TRUE(slow_.back()->connected());
            ASSERT_TRUE(slow_.back()->send_text(trickle.opening));
        }
    }

    std::filesystem::path folder_;
    Config config_;
    // The records' clock stands still; the deadlines run on the steady clock.
    fake::ManualClock clock_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<BlobStore> blobs_;
    std::unique_ptr<Mailer> mailer_;
    std::unique_ptr<Service> service_;
    std::thread serving_;
    int port_ = 0;
    std::vector<std::unique_ptr<RawClient>> slow_;
    std::vector<std::string> drips_;  // what each slow client sends again and again
};

TEST_F(SlowClientsTest, AHundredSlowClientsDoNotKeepANormalRequestWaiting) {
    start();
    open_slow_clients(kHeaderTrickle, 100);
    open_slow_clients(kUploadTrickle, 10);
    open_slow_clients(kJsonTrickle, 10);
    // Every slow client keeps sending a little, well inside any per-read timeout, while a
    // normal client asks for something.
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        while (dripping) {
            for (size_t i = 0; i < slow_.size(); ++i) (void)slow_[i]->send_text(drips_[i]);
            std::this_thread::sleep_for(300ms);
        }
    });
    std::this_thread::sleep_for(500ms);

    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(3, 0);
    client.set_read_timeout(3, 0);
    auto answered = client.Get("/api/config");
    dripping = false;
    dripper.join();
    ASSERT_TRUE(answered) << "no answer while slow clients were connected: " << httplib::to_string(answered.error());
    EXPECT_EQ(answered->status, 200);
}

TEST_F(SlowClientsTest, AClientTooSlowWithARequestIsCutOffAtItsDeadline) {
    config_.header_seconds = 1;
    config_.body_seconds = 2;
    start();
    // The trickle, and when the connection must be over at the latest, generously.
    const std::vector<std::pair<Trickle, std::chrono::seconds>> cases = {
        {kHeaderTrickle, 6s},
        {kJsonTrickle, 6s},
        {kUploadTrickle, 7s},
    };
    for (const auto& [trickle, latest] : cases) {
        SCOPED_TRACE(trickle.name);
        RawClient slow(port_);
        ASSERT_TRUE(slow.connected());
        ASSERT_TRUE(slow.send_text(trickle.opening));
        const auto started = Clock::now();
        bool closed = false;
        // A little every 200 ms: each read on the other end ends well inside its timeout.
        while (!closed && Clock::now() - started < latest) {
            closed = !slow.send_text(trickle.drip) || slow.closed_by_service();
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_TRUE(closed) << "the connection was still open after " << latest.count() << " s";
    }
}

TEST_F(SlowClientsTest, AnUploadBodyHasLongerThanHeaders) {
    config_.header_seconds = 1;
    config_.body_seconds = 4;
    start();
    RawClient slow(port_);
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send_text(kUploadTrickle.opening));
    const auto started = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - started < 2500ms) {
        closed = !slow.send_text(kUploadTrickle.drip) || slow.closed_by_service();
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(closed) << "an upload's body was cut off at the header deadline";
}

TEST_F(SlowClientsTest, AKeptAliveConnectionThatBehavesKeepsWorking) {
    config_.header_seconds = 2;
    start();
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    // Five requests on one connection over more than twice the header deadline, each a
    // while after the previous reply.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        ASSERT_TRUE(client.send_text("GET /api/config HTTP/1.1\r\nHost: quom\r\n\r\n"));
        ASSERT_EQ(client.read_reply(3000ms), 200);
        std::this_thread::sleep_for(1000ms);
    }
    EXPECT_FALSE(client.closed_by_service());
}

}  // namespace
}  // namespace quom::service
