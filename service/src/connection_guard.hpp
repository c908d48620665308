#pragma once

// Keeps slow clients from holding the HTTP server: each connection has a deadline for the
// headers of its request and one for its body, and connections get worker threads of
// their own up to a cap instead of a few shared ones.
//
// The HTTP library reads a request with a timeout per read that starts again with every
// byte, and gives each connection one worker thread until it ends; a client that sends a
// byte every few seconds holds a thread for ever. The guard learns of every connection
// when it is accepted, follows it through its requests (the Service tells it when a
// request's headers are in and when its reply went out) and, when a deadline passes,
// shuts the socket down. It never closes a socket: the library, which owns the socket,
// sees the connection end, stops reading and closes it itself.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class TaskQueue;
}

namespace quom::service {

struct ConnectionDeadlines {
    // For a request's line and headers: from the accept, and on a kept-alive connection
    // from the previous reply (so an idle connection counts too).
    std::chrono::milliseconds headers{std::chrono::seconds(10)};
    // For a small body (an API call's JSON): from the end of its headers until it is read.
    std::chrono::milliseconds body{std::chrono::seconds(10)};
    // For an upload's body: from the end of its headers to the reply.
    std::chrono::milliseconds upload{std::chrono::seconds(120)};
};

// What the request whose headers were just read carries after them.
enum class RequestBody { None, Small, Upload };

class ConnectionTable;

class ConnectionGuard {
public:
    explicit ConnectionGuard(ConnectionDeadlines deadlines);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Tracks every connection accepted from the listening socket from now on, and starts
    // the watchdog thread. One listening socket per guard.
    void watch(int listening_fd);

    // The request of the client at this address has its headers in: from here its body
    // has its own deadline, and a request without a body none until its reply is out.
    void headers_read(const std::string& peer_address, int peer_port, RequestBody body);
    // The request's body is read whole: what is left, the answer, has no deadline.
    void body_read(const std::string& peer_address, int peer_port);
    // The reply to the client's request is out: the next request's headers are due within
    // the header deadline.
    void replied(const std::string& peer_address, int peer_port);

    // How many connections were shut down for a passed deadline.
    uint64_t cut_off() const;

private:
    void watchdog();

    const ConnectionDeadlines deadlines_;
    std::shared_ptr<ConnectionTable> table_;
    int listening_fd_ = -1;
    // watchdog_ ("conn-deadline") shuts down connections past their deadline; it wakes
    // a few times a second, or at once through stop_wake_ when the guard goes.
    std::thread watchdog_;
    std::mutex stop_lock_;  // guards stopping_
    std::condition_variable stop_wake_;
    bool stopping_ = false;
};

// The HTTP server's task queue: `ready` worker threads ("http-worker") from the start,
// one more for each connection that finds them all busy, up to `most`; past that,
// connections wait their turn. The server owns and deletes it.
httplib::TaskQueue* make_growing_task_queue(size_t ready, size_t most);

}  // namespace quom::service
