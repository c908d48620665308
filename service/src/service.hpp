#pragma once

// The Service's HTTP API, share pages and update endpoint over one record database,
// one blob store and one mailer.

#include "blob_store.hpp"
#include "config.hpp"
#include "database.hpp"
#include "mailer.hpp"

#include "quom/platform.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quom::service {

class ConnectionGuard;

// The wall clock as the records keep it: signed milliseconds since 1970-01-01 UTC, for
// expiry and limits. Tests hand the Service a clock they move by hand.
class WallClock {
public:
    explicit WallClock(Clock& clock) : clock_(clock) {}
    int64_t now_ms() const { return static_cast<int64_t>(clock_.system_now_ms()); }

private:
    Clock& clock_;
};

// Sliding one-minute window of requests per client address, per Service instance.
class RateLimiter {
public:
    RateLimiter(Clock& clock, int per_minute) : clock_(clock), per_minute_(per_minute) {}
    // Counts the request; false when the client already used its minute's allowance.
    bool allow(const std::string& client);

private:
    WallClock clock_;
    const int per_minute_;
    // hits_lock_ guards hits_ (request times per client, oldest first).
    std::mutex hits_lock_;
    std::map<std::string, std::deque<int64_t>> hits_;
};

// Which client last had a play of which upload counted, per Service instance, in memory:
// a play counts once per client address and upload in a 30-minute window.
class PlayCounter {
public:
    explicit PlayCounter(Clock& clock) : clock_(clock) {}
    // True (and remembered) when no play of this client and upload counted in the window.
    bool first_in_window(const std::string& client, const std::string& upload);
    // Drops what first_in_window remembered, for a play that turned out not to count.
    void forget(const std::string& client, const std::string& upload);

private:
    WallClock clock_;
    // plays_lock_ guards last_counted_ (when each client's play of each upload last counted).
    std::mutex plays_lock_;
    std::map<std::pair<std::string, std::string>, int64_t> last_counted_;
};

class Service {
public:
    Service(Config config, Database& database, BlobStore& blobs, Mailer& mailer, Clock& clock);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds the configured address (port 0: any free port) and returns the port.
    Result<int> bind();
    // Serves on the calling thread until stop().
    void serve();
    void stop();

    // Removes expired uploads (records and bytes), old codes and stale Discord sign-ins.
    // Returns how many uploads went.
    int sweep();
    // The janitor thread: sweep() every --janitor-seconds until stop_janitor().
    void start_janitor();
    void stop_janitor();

private:
    void add_routes();

    Config config_;
    Database& database_;
    BlobStore& blobs_;
    Mailer& mailer_;
    WallClock clock_;
    RateLimiter auth_limiter_;
    PlayCounter play_counter_;
    // Deadlines of each connection; it outlives the server, whose workers report to it.
    std::unique_ptr<ConnectionGuard> guard_;
    std::unique_ptr<httplib::Server> server_;

    // serving_lock_ guards the two flags: a stop() that comes before serve() has begun
    // listening must not be lost (the library ignores a stop while it is not yet running).
    std::mutex serving_lock_;
    bool serving_ = false;
    bool stop_asked_ = false;
    std::atomic<bool> listen_ended_{false};

    // janitor_ ("janitor") sweeps on a timer; janitor_lock_ guards janitor_stopping_, and
    // janitor_wake_ ends its wait early when the Service stops.
    std::thread janitor_;
    std::mutex janitor_lock_;
    std::condition_variable janitor_wake_;
    bool janitor_stopping_ = false;
};

}  // namespace quom::service
