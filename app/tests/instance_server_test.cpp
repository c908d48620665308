/*
 * Drives the instance server over a real Unix socket. The server runs on the test thread's main
 * context, so blocking clients live on threads of their own while the test thread keeps turning
 * the loop. A request is one line, with a raw body after it if declared; the answer is one line,
 * after which the server closes, except for a watch, which stays open for events. Most tests
 * provoke one misbehaving client and then check that its connection is gone and an ordinary
 * request still works.
 */
#include "instance_server.hpp"

#include "instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quom::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers every request at once: a clip with its number, an invoke with what it got,
// and the command "big" with a reply of 12 MiB (a state holding a huge setting).
class FakeHandler : public VerbHandler {
public:
    // Replies before it returns, so the server must cope with an answer that arrives while it is
    // still handing the request over.
    void handle(const InstanceRequest& request, std::function<void(Result<Json>)> reply) override {
        if (request.verb == Verb::Clip) {
            reply(Json("clip " + std::to_string(++clips)));
            return;
        }
        if (request.command.name == "big") {
            reply(Json(std::string(12U << 20U, 'x')));
            return;
        }
        // The size and the two ends of the body show that it came whole and in place, without
        // sending it all back. A body of up to 8 bytes appears in full as both first and last.
        reply(Json{{"command", request.command.name},
                   {"bytes", request.command.body.size()},
                   {"first", request.command.body.substr(0, 8)},
                   {"last", request.command.body.substr(
                                request.command.body.size() > 8 ? request.command.body.size() - 8 : 0)}});
    }
    void quit() override {}
    void watchers_changed(size_t count) override { watcher_counts.push_back(count); }

    int clips = 0;
    std::vector<size_t> watcher_counts;  // every count reported, in order
};

// A blocking client, used from a thread of its own while the test thread runs the loop.
class TestClient {
public:
    explicit TestClient(const fs::path& socket_path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field is copied, so the zeroed address keeps its final zero even
        // for a path that is too long.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        // Bounds each send and receive to ten seconds, so a server that stops answering fails the
        // test instead of blocking its thread for good.
        timeval patience{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
    }
    ~TestClient() { ::close(fd_); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return connected_; }

    // How many of the bytes went out before the other side stopped taking them.
    size_t send(std::string_view bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a connection closed by the server into an error return; the
            // SIGPIPE raised otherwise would end the test program.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        return sent;
    }
    // Closes only the sending half: the server sees the end of the request, and the answer can
    // still be read.
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }

    // What one read gets; empty once the other side has closed.
    std::string read_some() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : std::string();
    }

    // Everything until the other side closes (or `limit` bytes, or ten quiet seconds).
    std::string read_all(size_t limit = SIZE_MAX) {
        std::string text;
        char chunk[65536];
        while (text.size() < limit) {
            // Asks for no more than is left up to the limit, so bytes past it stay in the socket
            // for a later read.
            const ssize_t n = ::recv(fd_, chunk, std::min(sizeof(chunk), limit - text.size()), 0);
            if (n <= 0) break;
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class InstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quom-server-XXXXXX").string();
        runtime_ = fs::path(::mkdtemp(pattern.data()));
        auto lock = InstanceLock::acquire(instance_paths(runtime_));
        ASSERT_TRUE(lock) << lock.error();
        lock_ = std::make_unique<InstanceLock>(std::move(lock).value());
        // Takes over the listening socket from the lock. The handler is a member of the fixture,
        // so it outlives the server, which TearDown destroys first.
        server_ = std::make_unique<InstanceServer>(lock_->take_listening_socket(), handler_, 300ms);
        ASSERT_TRUE(server_->start());
    }
    void TearDown() override {
        // The server goes before the lock, and both before the folder that holds the socket and
        // the lock file.
        server_.reset();
        lock_.reset();
        fs::remove_all(runtime_);
    }

    fs::path socket_path() const { return instance_paths(runtime_).socket; }

    // Runs `work` on a thread of its own while this thread serves; its result.
    template <class T>
    T beside_the_loop(std::function<T()> work) {
        // The work must not touch the server directly, since that belongs to this thread; it talks
        // to it through the socket alone.
        auto result = std::async(std::launch::async, std::move(work));
        while (result.wait_for(0ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
        return result.get();
    }

    // One whole request and its whole answer.
    std::string ask(const std::string& bytes) {
        // read_all returns once the server closes, so each use of this also relies on the server
        // closing after its answer.
        return beside_the_loop<std::string>([&] {
            TestClient client(socket_path());
            client.send(bytes);
            return client.read_all();
        });
    }

    void expect_a_clip_works() {
        const std::string answer = ask(R"({"verb":"clip"})"
                                       "\n");
        // The clip's number is left out of the comparison, because it depends on how many clips
        // the test has asked for before.
        EXPECT_TRUE(answer.starts_with(R"({"ok":true,"result":"clip )")) << answer;
    }

    // Serves until every connection is closed.
    void serve_until_no_connections() {
        // A closed connection is noticed only while the loop runs, so the count is polled with the
        // loop turning, for ten seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server_->connection_count() != 0 && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
        }
        EXPECT_EQ(server_->connection_count(), 0U);
    }

    fs::path runtime_;
    FakeHandler handler_;
    std::unique_ptr<InstanceLock> lock_;
    std::unique_ptr<InstanceServer> server_;
};

TEST_F(InstanceServerTest, ARequestLinePastOneMebibyteIsRefusedUnreadAndTheNextIsServed) {
    const std::string line = R"({"verb":"show","pad":")" + std::string(10U << 20U, 'a') + "\"}\n";
    struct Outcome {
        size_t sent;
        std::string answer;
    };
    const Outcome outcome = beside_the_loop<Outcome>([&] {
        TestClient client(socket_path());
        // Ends early when the server closes or stops reading; the answer sent before that must
        // still be readable.
        const size_t sent = client.send(line);
        return Outcome{sent, client.read_all()};
    });
    // The raw string needs a delimiter of its own, here j, because the text itself contains a
    // closing parenthesis followed by a quote.
    EXPECT_EQ(outcome.answer, R"j({"ok":false,"error":"request line too long (at most 1 MiB)"})j"
                              "\n");
    // The server stopped reading at the bound: most of the line never left the client.
    EXPECT_LT(outcome.sent, size_t{4} << 20U);
    serve_until_no_connections();
    expect_a_clip_works();
}

TEST_F(InstanceServerTest, ALineJustWithinTheBoundIsRead) {
    const std::string prefix = R"({"verb":"invoke","command":"echo","raw":false,"headers":{},"body":")";
    // Fills the line to exactly 1 MiB: the prefix has 67 characters and the closing quote and
    // brace 2, so the body is 1048576 - 69 = 1048507, the number expected in the answer. The
    // newline does not count towards the bound.
    const std::string line = prefix + std::string((1U << 20U) - prefix.size() - 2, 'b') + "\"}";
    ASSERT_EQ(line.size(), 1U << 20U);
    const std::string answer = ask(line + "\n");
    EXPECT_TRUE(answer.starts_with(R"({"ok":true,"result":{"command":"echo","bytes":1048507,)"))
        << answer.substr(0, 80);
}

TEST_F(InstanceServerTest, ARawBodyArrivesWholeAfterItsLine) {
    // Nearly three times the bound on a request line, which therefore must not apply to a body.
    std::string body(3'000'000, '\0');
    // A repeating alphabet with a distinct ending: a body that lost its start or its end would
    // give other first or last bytes.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    body.replace(body.size() - 8, 8, "the end.");
    const std::string line =
        R"({"verb":"invoke","command":"save_export","raw":true,"headers":{},"body_length":3000000})";
    const std::string answer = ask(line + "\n" + body);
    EXPECT_EQ(answer,
              R"({"ok":true,"result":{"command":"save_export","bytes":3000000,"first":"abcdefgh","last":"the end."}})"
              "\n");
}

TEST_F(InstanceServerTest, RequestsThatCannotBeServedAreAnsweredWhyAndTheNextIsServed) {
    struct Case {
        const char* label;
        std::string bytes;  // sent, then the client stops sending
        std::string answer;
    };
    // The first and third case can only be judged once the client stops sending. The other two are
    // refused on the line alone, with no body after it.
    const std::vector<Case> cases = {
        {"a declared body longer than what follows",
         R"({"verb":"invoke","command":"save_export","raw":true,"headers":{},"body_length":1000})"
         "\nonly this",
         R"({"ok":false,"error":"request body shorter than declared"})"
         "\n"},
        {"a body past one gibibyte",
         R"({"verb":"invoke","command":"save_export","raw":true,"headers":{},"body_length":1073741825})"
         "\n",
         R"j({"ok":false,"error":"request body too long (at most 1 GiB)"})j"
         "\n"},
        {"a truncated request line", R"({"verb":"cl)",
         R"({"ok":false,"error":"malformed request"})"
         "\n"},
        {"a body declared in a way this version cannot read",
         R"({"verb":"invoke","command":"save_export","raw":true,"headers":{},"body_length":-5})"
         "\n",
         R"({"ok":false,"error":"malformed request"})"
         "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string answer = beside_the_loop<std::string>([&] {
            TestClient client(socket_path());
            client.send(c.bytes);
            // Without this the server could not tell a short body or an unfinished line from one
            // whose rest is still on its way.
            client.finish_sending();
            return client.read_all();
        });
        EXPECT_EQ(answer, c.answer);
        serve_until_no_connections();
        expect_a_clip_works();
    }
}

TEST_F(InstanceServerTest, AClientThatSendsNothingHoldsUpNobodyAndIsClosedInTheEnd) {
    std::promise<void> connected;
    auto silent = std::async(std::launch::async, [&] {
        TestClient client(socket_path());
        connected.set_value();
        return client.read_all();
    });
    // Waiting without turning the loop works here: the kernel completes a connect to a listening
    // socket before the server accepts it.
    connected.get_future().wait();
    // Served while the silent one is still connected.
    expect_a_clip_works();
    while (silent.wait_for(0ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    // The silent client is told why before it is closed, so its read ends with this line and not
    // with nothing.
    EXPECT_EQ(silent.get(), R"({"ok":false,"error":"request incomplete: the sender stopped sending"})"
                            "\n");
    serve_until_no_connections();
}

// A long reply is not a watcher falling behind: it used to be dropped unwritten, and a
// client whose every answer was long got nothing but a closed connection.
TEST_F(InstanceServerTest, AReplyOfManyMegabytesArrivesWhole) {
    const std::string answer = ask(R"({"verb":"invoke","command":"big","raw":false,"headers":{},"body":""})"
                                   "\n");
    // Compared as a whole without printing megabytes when it differs.
    const bool whole = answer == R"({"ok":true,"result":")" + std::string(12U << 20U, 'x') + "\"}\n";
    // On a mismatch only the size and the first 40 characters are printed.
    EXPECT_TRUE(whole) << answer.size() << " bytes, starting " << answer.substr(0, 40);
    serve_until_no_connections();
    expect_a_clip_works();
}

TEST_F(InstanceServerTest, AClientThatLeavesInTheMiddleOfItsReplyIsForgotten) {
    const std::string start = beside_the_loop<std::string>([&] {
        TestClient client(socket_path());
        client.send(R"({"verb":"invoke","command":"big","raw":false,"headers":{},"body":""})"
                    "\n");
        // The client is destroyed on return, which closes the socket while the server is still
        // writing to it.
        return client.read_all(100);  // then it leaves with megabytes still to come
    });
    // The first 20 characters end just before the result's opening quote, enough to show that the
    // reply had begun.
    EXPECT_EQ(start.substr(0, 20), R"({"ok":true,"result":)");
    serve_until_no_connections();
    expect_a_clip_works();
}

TEST_F(InstanceServerTest, AClientThatDoesNotReadItsReplyIsClosedInTheEnd) {
    std::promise<void> asked;
    // Keeps the client's socket open until the test thread has seen the connection go, so the
    // closing can only be the server's doing.
    std::atomic<bool> done{false};
    auto stuck = std::async(std::launch::async, [&] {
        TestClient client(socket_path());
        client.send(R"({"verb":"invoke","command":"big","raw":false,"headers":{},"body":""})"
                    "\n");
        asked.set_value();
        while (!done) std::this_thread::sleep_for(10ms);
    });
    asked.get_future().wait();
    expect_a_clip_works();
    // Passes although the client still holds its end open and has read nothing of the 12 MiB.
    serve_until_no_connections();
    done = true;
    stuck.get();
}

// The meter's rate follows the watchers: each one is counted while it is connected,
// whichever way it leaves, and other requests do not count.
TEST_F(InstanceServerTest, WatchersAreCountedWhileConnected) {
    std::promise<void> both_watching;
    std::promise<void> first_may_leave;
    std::promise<void> second_may_leave;
    // Each watcher reports once its watch is confirmed, then holds the connection until it is
    // allowed to leave.
    auto watch = [&](std::promise<void>* watching, std::promise<void>& may_leave) {
        TestClient client(socket_path());
        client.send(R"({"verb":"watch"})"
                    "\n");
        // Reads exactly the confirmation, 25 characters and a newline. A watch stays open, so
        // reading without a limit would wait for more.
        EXPECT_EQ(client.read_all(26), R"({"ok":true,"result":null})"
                                       "\n");
        if (watching != nullptr) watching->set_value();
        may_leave.get_future().wait();
    };
    std::promise<void> first_watching;
    auto first = std::async(std::launch::async, [&] { watch(&first_watching, first_may_leave); });
    // The first watch must be confirmed before the second starts, so that the counts are reported
    // as 1 and then 2. The wait happens beside the loop because the server has to run to confirm
    // it.
    beside_the_loop<bool>([&] {
        first_watching.get_future().wait();
        return true;
    });
    auto second = std::async(std::launch::async, [&] { watch(&both_watching, second_may_leave); });
    beside_the_loop<bool>([&] {
        both_watching.get_future().wait();
        return true;
    });
    EXPECT_EQ(server_->watcher_count(), 2U);
    expect_a_clip_works();
    // The clip just served added no entry: only watches change the count.
    EXPECT_EQ(handler_.watcher_counts, (std::vector<size_t>{1, 2}));

    first_may_leave.set_value();
    // Needs no turn of the loop, since the client only closes its socket. The server learns of it
    // in the loop below.
    first.get();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server_->watcher_count() != 1 && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(handler_.watcher_counts, (std::vector<size_t>{1, 2, 1}));

    // Stopping the server ends the last watch.
    server_->stop();
    // Checked without another turn of the loop, so stop must report the zero before it returns.
    EXPECT_EQ(handler_.watcher_counts, (std::vector<size_t>{1, 2, 1, 0}));
    // The second thread is still waiting for this promise; without it the get below would never
    // return.
    second_may_leave.set_value();
    second.get();
}

TEST_F(InstanceServerTest, AWatcherThatStopsReadingIsDroppedAndOthersKeepTheirEvents) {
    std::promise<void> stalled_watching;
    // Holds the stalled client's socket open without reading until the test thread has checked
    // that the server dropped it.
    std::atomic<bool> done{false};
    auto stalled = std::async(std::launch::async, [&] {
        TestClient client(socket_path());
        client.send(R"({"verb":"watch"})"
                    "\n");
        EXPECT_EQ(client.read_all(26), R"({"ok":true,"result":null})"
                                       "\n");
        stalled_watching.set_value();
        while (!done) std::this_thread::sleep_for(10ms);
    });
    beside_the_loop<bool>([&] {
        stalled_watching.get_future().wait();
        return true;
    });
    std::promise<void> reader_watching;
    // Tells the test thread how far the reader has come, so that it can pace the events; the
    // string itself stays with the reader's thread until it ends.
    std::atomic<size_t> reader_bytes{0};
    auto reader = std::async(std::launch::async, [&] {
        TestClient client(socket_path());
        client.send(R"({"verb":"watch"})"
                    "\n");
        std::string received = client.read_all(26);
        reader_watching.set_value();
        for (;;) {  // until the server stops
            std::string more = client.read_some();
            // An empty read means that the server closed the connection, which is how stop ends
            // this thread.
            if (more.empty()) return received;
            received += more;
            reader_bytes = received.size();
        }
    });
    beside_the_loop<bool>([&] {
        reader_watching.get_future().wait();
        return true;
    });
    ASSERT_EQ(server_->connection_count(), 2U);
    // Far more than a socket holds and than a watcher may fall behind.
    const std::string event = R"({"event":"levels","payload":")" + std::string(64U << 10U, 'l') + "\"}";
    // Counting from 1 makes i the number of events sent so far: the reader must hold the 26 bytes
    // of the confirmation and i events, each with its newline, before the next goes out.
    for (size_t i = 1; i <= 200; ++i) {
        server_->broadcast(event);
        // The reader keeps up: each event reaches it before the next is sent.
        while (reader_bytes < 26 + i * (event.size() + 1)) g_main_context_iteration(nullptr, FALSE);
    }
    // The one left is the reader: the stalled watcher was dropped while its own end was still
    // open.
    EXPECT_EQ(server_->connection_count(), 1U);
    expect_a_clip_works();
    done = true;
    stalled.get();
    server_->stop();
    const std::string received = reader.get();
    // Nothing was lost or doubled for the reader while the other was dropped.
    EXPECT_EQ(received.size(), 26 + 200 * (event.size() + 1));
    // The last 20 characters are 17 of the payload, the closing quote and brace, and the newline,
    // so the final event was not cut off.
    EXPECT_EQ(received.substr(received.size() - 20), std::string(17, 'l') + "\"}\n");
    EXPECT_TRUE(received.starts_with(R"({"ok":true,"result":null})"
                                     "\n"));
}

}  // namespace
}  // namespace quom::shell
