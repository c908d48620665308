#include "connection_guard.hpp"

#include "quom/thread_name.hpp"

#include <httplib.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quom::service {

using SteadyClock = std::chrono::steady_clock;

namespace {

// The address and port of the other end, written as the HTTP library writes them into
// each request (so the two can be matched); nothing when the descriptor is no connected
// socket.
std::optional<std::string> peer_of(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    int port = 0;
    if (address.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::nullopt;
    return std::string(host) + "|" + std::to_string(port);
}

std::string peer_key(const std::string& address, int port) { return address + "|" + std::to_string(port); }

int local_port_of(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

}  // namespace

// Every open connection of one listening socket, by descriptor. A descriptor number comes
// back for a new connection once the library closed the old one, so each accept starts a
// new generation, and the watchdog checks that a descriptor still is the connection it
// was (same local port, same peer) before it shuts it down.
class ConnectionTable {
public:
    enum class Phase { Headers, Body, Answering };

    struct Entry {
        int fd = -1;
        uint64_t generation = 0;
        std::string peer;
        Phase phase = Phase::Headers;
        SteadyClock::time_point deadline;
    };

    ConnectionTable(ConnectionDeadlines deadlines, int local_port) : deadlines_(deadlines), local_port_(local_port) {}

    int local_port() const { return local_port_; }

    void accepted(int fd) {
        Entry entry;
        entry.fd = fd;
        entry.peer = peer_of(fd).value_or("");
        entry.deadline = SteadyClock::now() + deadlines_.headers;
        std::lock_guard lock(table_lock_);
        entry.generation = ++generations_;
        if (auto old = connections_.find(fd); old != connections_.end()) unlink_peer(old->second);
        by_peer_[entry.peer] = fd;
        connections_[fd] = std::move(entry);
    }

    void headers_read(const std::string& peer, RequestBody body) {
        const auto now = SteadyClock::now();
        std::lock_guard lock(table_lock_);
        Entry* entry = find(peer);
        if (!entry) return;
        switch (body) {
            case RequestBody::None:
                // Nothing more to read: the reply may take as long as the client takes to
                // read it. The watchdog only looks again later whether the connection is gone.
                entry->phase = Phase::Answering;
                entry->deadline = now + deadlines_.headers;
                break;
            case RequestBody::Small:
                entry->phase = Phase::Body;
                entry->deadline = now + deadlines_.body;
                break;
            case RequestBody::Upload:
                entry->phase = Phase::Body;
                entry->deadline = now + deadlines_.upload;
                break;
        }
    }

    void body_read(const std::string& peer) {
        const auto now = SteadyClock::now();
        std::lock_guard lock(table_lock_);
        Entry* entry = find(peer);
        if (!entry || entry->phase != Phase::Body) return;
        entry->phase = Phase::Answering;
        entry->deadline = now + deadlines_.headers;
    }

    void replied(const std::string& peer) {
        const auto now = SteadyClock::now();
        std::lock_guard lock(table_lock_);
        Entry* entry = find(peer);
        if (!entry) return;
        entry->phase = Phase::Headers;
        entry->deadline = now + deadlines_.headers;
    }

    // Copies of the entries past their deadline.
    std::vector<Entry> due(SteadyClock::time_point now) {
        std::vector<Entry> found;
        std::lock_guard lock(table_lock_);
        for (const auto& [fd, entry] : connections_)
            if (entry.deadline <= now) found.push_back(entry);
        return found;
    }

    // True while the entry is the same generation and still past its deadline.
    bool still_due(const Entry& entry, SteadyClock::time_point now) {
        std::lock_guard lock(table_lock_);
        auto found = connections_.find(entry.fd);
        return found != connections_.end() && found->second.generation == entry.generation &&
               found->second.deadline <= now;
    }

    void look_again_later(const Entry& entry, SteadyClock::time_point now) {
        std::lock_guard lock(table_lock_);
        auto found = connections_.find(entry.fd);
        if (found != connections_.end() && found->second.generation == entry.generation &&
            found->second.phase == Phase::Answering)
            found->second.deadline = now + deadlines_.headers;
    }

    void forget(const Entry& entry) {
        std::lock_guard lock(table_lock_);
        auto found = connections_.find(entry.fd);
        if (found == connections_.end() || found->second.generation != entry.generation) return;
        unlink_peer(found->second);
        connections_.erase(found);
    }

    std::atomic<uint64_t> cut_off{0};

private:
    Entry* find(const std::string& peer) {
        auto fd = by_peer_.find(peer);
        if (fd == by_peer_.end()) return nullptr;
        auto entry = connections_.find(fd->second);
        return entry == connections_.end() ? nullptr : &entry->second;
    }

    void unlink_peer(const Entry& entry) {
        auto fd = by_peer_.find(entry.peer);
        if (fd != by_peer_.end() && fd->second == entry.fd) by_peer_.erase(fd);
    }

    const ConnectionDeadlines deadlines_;
    const int local_port_;
    // table_lock_ guards connections_, by_peer_ and generations_.
    std::mutex table_lock_;
    std::unordered_map<int, Entry> connections_;
    std::unordered_map<std::string, int> by_peer_;
    uint64_t generations_ = 0;
};

namespace {

// The tables of the listening sockets being watched, for accept() to find;
// listeners_lock guards the map.
std::mutex listeners_lock;
std::map<int, std::shared_ptr<ConnectionTable>>& listeners() {
    static std::map<int, std::shared_ptr<ConnectionTable>> tables;
    return tables;
}

void note_accepted(int listening_fd, int fd) {
    std::shared_ptr<ConnectionTable> table;
    {
        std::lock_guard lock(listeners_lock);
        auto found = listeners().find(listening_fd);
        if (found == listeners().end()) return;
        table = found->second;
    }
    table->accepted(fd);
}

}  // namespace

ConnectionGuard::ConnectionGuard(ConnectionDeadlines deadlines) : deadlines_(deadlines) {}

ConnectionGuard::~ConnectionGuard() {
    if (listening_fd_ >= 0) {
        std::lock_guard lock(listeners_lock);
        auto found = listeners().find(listening_fd_);
        if (found != listeners().end() && found->second == table_) listeners().erase(found);
    }
    {
        std::lock_guard lock(stop_lock_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
}

void ConnectionGuard::watch(int listening_fd) {
    table_ = std::make_shared<ConnectionTable>(deadlines_, local_port_of(listening_fd));
    listening_fd_ = listening_fd;
    {
        std::lock_guard lock(listeners_lock);
        listeners()[listening_fd] = table_;
    }
    watchdog_ = std::thread([this] { watchdog(); });
}

void ConnectionGuard::headers_read(const std::string& peer_address, int peer_port, RequestBody body) {
    if (table_) table_->headers_read(peer_key(peer_address, peer_port), body);
}

void ConnectionGuard::body_read(const std::string& peer_address, int peer_port) {
    if (table_) table_->body_read(peer_key(peer_address, peer_port));
}

void ConnectionGuard::replied(const std::string& peer_address, int peer_port) {
    if (table_) table_->replied(peer_key(peer_address, peer_port));
}

uint64_t ConnectionGuard::cut_off() const { return table_ ? table_->cut_off.load() : 0; }

void ConnectionGuard::watchdog() {
    set_current_thread_name("conn-deadline");
    std::unique_lock lock(stop_lock_);
    while (!stopping_) {
        lock.unlock();
        const auto now = SteadyClock::now();
        for (const auto& entry : table_->due(now)) {
            // A descriptor that no longer leads to the same peer on the listening port
            // was closed by the library (and maybe taken again since): nothing to do.
            if (local_port_of(entry.fd) != table_->local_port() || peer_of(entry.fd) != entry.peer) {
                table_->forget(entry);
                continue;
            }
            if (entry.phase == ConnectionTable::Phase::Answering) {
                table_->look_again_later(entry, now);
                continue;
            }
            if (!table_->still_due(entry, now)) continue;
            // Shut down, never closed: the worker reading it sees the end of the
            // connection and the library closes the descriptor as usual.
            ::shutdown(entry.fd, SHUT_RDWR);
            table_->forget(entry);
            ++table_->cut_off;
        }
        lock.lock();
        stop_wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; });
    }
}

namespace {

class GrowingTaskQueue final : public httplib::TaskQueue {
public:
    GrowingTaskQueue(size_t ready, size_t most) : most_(std::max(most, size_t{1})) {
        for (size_t i = 0; i < std::min(ready, most_); ++i) add_worker();
    }

    ~GrowingTaskQueue() override = default;

    void enqueue(std::function<void()> fn) override {
        bool grow = false;
        {
            std::lock_guard lock(jobs_lock_);
            jobs_.push_back(std::move(fn));
            // Every waiting worker has a job already: one more, while under the cap.
            grow = jobs_.size() > waiting_ && started_ < most_;
        }
        if (grow) add_worker();
        jobs_ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(jobs_lock_);
            stopping_ = true;
        }
        jobs_ready_.notify_all();
        // Only the listening thread adds workers, and it is the one calling this.
        for (auto& worker : workers_) worker.join();
    }

private:
    void add_worker() {
        {
            std::lock_guard lock(jobs_lock_);
            ++started_;
        }
        workers_.emplace_back([this] { work(); });
    }

    void work() {
        set_current_thread_name("http-worker");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(jobs_lock_);
                ++waiting_;
                jobs_ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
                --waiting_;
                if (jobs_.empty()) return;  // stopping, and nothing left to serve
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const size_t most_;
    // workers_ ("http-worker" threads) is touched only by the listening thread.
    std::vector<std::thread> workers_;
    // jobs_lock_ guards jobs_, waiting_, started_ and stopping_; jobs_ready_ wakes a
    // waiting worker for a new connection, or all of them to stop.
    std::mutex jobs_lock_;
    std::condition_variable jobs_ready_;
    std::list<std::function<void()>> jobs_;
    size_t waiting_ = 0;
    size_t started_ = 0;
    bool stopping_ = false;
};

}  // namespace

httplib::TaskQueue* make_growing_task_queue(size_t ready, size_t most) { return new GrowingTaskQueue(ready, most); }

}  // namespace quom::service

// The HTTP library accepts connections with accept() and hands them to its task queue
// with no word of which socket it was; this program's accept() is the C library's, plus
// a note to the guard of the listening socket, if there is one.
extern "C" int accept(int listening_fd, sockaddr* address, socklen_t* length) {
    const int fd = accept4(listening_fd, address, length, 0);
    if (fd >= 0) quom::service::note_accepted(listening_fd, fd);
    return fd;
}
