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
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace quom::service {

class ConnectionGuard;
struct User;

// The wall clock as the records keep it: signed milliseconds since 1970-01-01 UTC, for
// expiry and limits. Tests hand the Service a clock they move by hand.
class WallClock {
public:
    explicit WallClock(Clock& clock) : clock_(clock) {}
    int64_t now_ms() const { return static_cast<int64_t>(clock_.system_now_ms()); }

private:
    Clock& clock_;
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

    // Removes expired uploads (records and bytes), old codes and stale Discord sign-ins,
    // while no other instance on the database cleans up. Returns how many uploads went
    // (none when another instance was cleaning).
    int sweep();
    // The janitor thread: sweep() every --janitor-seconds until stop_janitor().
    void start_janitor();
    void stop_janitor();

private:
    // The server's own rules, before and around every route: worker threads, header and
    // body checks, CORS preflight, and how faults and errors are answered.
    void add_plumbing();
    // Every route and its handler.
    void add_routes();

    // Helpers of the handlers.
    std::string client_of(const httplib::Request& req) const;
    std::optional<std::string> allowed_origin(const httplib::Request& req) const;
    void add_cors(const httplib::Request& req, httplib::Response& res) const;
    // The account behind the request's bearer token, if any.
    std::optional<User> authenticate(const httplib::Request& req);
    std::string issue_token(const std::string& user_id, const std::string& device);

    // Sign-in and sign-out (routes_auth.cpp).
    void get_config(const httplib::Request& req, httplib::Response& res);
    void send_sign_in_code(const httplib::Request& req, httplib::Response& res);
    void verify_sign_in_code(const httplib::Request& req, httplib::Response& res);
    void start_discord_sign_in(const httplib::Request& req, httplib::Response& res);
    void finish_discord_sign_in(const httplib::Request& req, httplib::Response& res);
    void exchange_discord_grant(const httplib::Request& req, httplib::Response& res);
    void sign_out(const httplib::Request& req, httplib::Response& res);
    // The signed-in account (routes_account.cpp).
    void get_account(const httplib::Request& req, httplib::Response& res);
    void rename_account(const httplib::Request& req, httplib::Response& res);
    // A user's uploads (routes_uploads.cpp).
    void create_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void list_uploads(const httplib::Request& req, httplib::Response& res);
    void delete_upload(const httplib::Request& req, httplib::Response& res);
    // Share links (routes_share.cpp).
    void get_share_page(const httplib::Request& req, httplib::Response& res);
    void get_share_audio(const httplib::Request& req, httplib::Response& res);
    void serve_share_audio(const std::string& id, const httplib::Request& req, httplib::Response& res);
    void get_share_image(const httplib::Request& req, httplib::Response& res);
    // Stores a link picture beside the audio and returns its blob; reads one back.
    Result<std::string> keep_share_image(std::string_view png);
    Result<std::string> read_share_image(const std::string& blob);
    // The share page's script, style sheet and fonts.
    void get_static_file(const httplib::Request& req, httplib::Response& res);
    void count_share_play(const httplib::Request& req, httplib::Response& res);
    // Program updates (routes_updates.cpp).
    void get_update(const httplib::Request& req, httplib::Response& res);
    // 200 while the database and the blob store both answer, else 503 (routes_health.cpp).
    void get_health(const httplib::Request& req, httplib::Response& res);
    // Whether the client may make one more sign-in request this minute (and counts it).
    bool sign_in_allowed(const httplib::Request& req);

    Config config_;
    Database& database_;
    BlobStore& blobs_;
    Mailer& mailer_;
    WallClock clock_;
    // Names this instance as the holder of the cleanup lease.
    const std::string instance_id_;
    PlayCounter play_counter_;
    // The public address and the Discord return address, set once the port is bound.
    std::string base_url_;
    std::string discord_redirect_uri_;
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
