#include "service.hpp"

#include "byte_range.hpp"
#include "connection_guard.hpp"
#include "discord.hpp"
#include "json_bodies.hpp"
#include "mp3.hpp"
#include "releases.hpp"
#include "request_text.hpp"
#include "secrets.hpp"
#include "share_page.hpp"
#include "share_paths.hpp"
#include "upload_headers.hpp"

#include "quom/json.hpp"
#include "quom/text.hpp"
#include "quom/thread_name.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdio>
#include <regex>

namespace quom::service {
namespace {

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kCodeLifetime = 10 * kMinute;
constexpr int64_t kCodeAttempts = 5;
constexpr int64_t kDiscordWait = 5 * kMinute;
constexpr int64_t kGrantLifetime = 2 * kMinute;
// Request headers, the library's own two (the client's address and port) among them.
constexpr size_t kHeaderCount = 64;
constexpr size_t kHeaderBytes = 32 * 1024;
// A client's plays of one upload count once in this window.
constexpr int64_t kPlayWindow = 30 * kMinute;
// Clients and uploads remembered for it at most; beyond that plays go uncounted.
constexpr size_t kPlaysRemembered = 200000;
constexpr const char* kAllowedHeaders = "Authorization, Content-Type, X-Title, X-Duration-Ms, X-Peaks";

void log_line(const std::string& text) { std::fprintf(stderr, "quom-service: %s\n", text.c_str()); }

// A reply that ends the request early with a JSON error.
struct Failure {
    int status;
    std::string code;
};

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(to_compact_text(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& code) {
    reply_json(res, status, Json{{"error", code}});
}

// Refuses a request whose body stays unread: the reply goes out whole, then the connection
// ends, so no byte of that body is ever taken for a next request.
void reply_error_and_close(httplib::Response& res, int status, const std::string& code) {
    res.status = status;
    res.set_header("Connection", "close");
    auto text = std::make_shared<const std::string>(to_compact_text(Json{{"error", code}}));
    res.set_content_provider(text->size(), "application/json",
                             [text](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(text->data() + offset, length);
                                 // A provider that fails after the last byte is how the HTTP
                                 // library is told to close instead of reading on.
                                 return false;
                             });
}

// A request header's whole value. The HTTP library hands values out as C strings, which
// end at the first NUL; the stored value goes on.
std::string header_text(const httplib::Request& req, const char* name) {
    auto found = req.headers.find(name);
    return found == req.headers.end() ? std::string() : found->second;
}

// The HTTP library listens with a queue of 5 pending connections; a burst of clients
// (200 uploads at once, or a proxy opening many connections) then gets connections
// reset. Listening again on the same socket widens the queue to the system's limit.
// Returns the listening socket (-1 when none is bound to the port).
int tune_listening_socket(int port) {
    int found = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = 0;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        int bound = 0;
        if (address.ss_family == AF_INET) bound = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (address.ss_family == AF_INET6) bound = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        if (bound != port) continue;
        ::listen(fd, SOMAXCONN);
        // Accepted connections inherit this: a reply's header and body writes go out at once
        // instead of the body waiting for the client's delayed acknowledgement.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        found = fd;
    }
    return found;
}

struct User {
    std::string id;
    std::string token_hash;
};

}  // namespace

bool PlayCounter::first_in_window(const std::string& client, const std::string& upload) {
    const int64_t now = clock_.now_ms();
    std::lock_guard lock(plays_lock_);
    auto key = std::make_pair(client, upload);
    auto found = last_counted_.find(key);
    if (found != last_counted_.end() && found->second > now - kPlayWindow) return false;
    if (found == last_counted_.end() && last_counted_.size() >= kPlaysRemembered) {
        std::erase_if(last_counted_, [now](const auto& entry) { return entry.second <= now - kPlayWindow; });
        if (last_counted_.size() >= kPlaysRemembered) return false;
    }
    last_counted_[std::move(key)] = now;
    return true;
}

void PlayCounter::forget(const std::string& client, const std::string& upload) {
    std::lock_guard lock(plays_lock_);
    last_counted_.erase(std::make_pair(client, upload));
}

bool RateLimiter::allow(const std::string& client) {
    const int64_t now = clock_.now_ms();
    std::lock_guard lock(hits_lock_);
    auto& times = hits_[client];
    while (!times.empty() && times.front() <= now - kMinute) times.pop_front();
    if (static_cast<int>(times.size()) >= per_minute_) return false;
    times.push_back(now);
    // Forget clients that went quiet, so the table stays as small as the last minute.
    if (hits_.size() > 10000) {
        for (auto it = hits_.begin(); it != hits_.end();) {
            if (it->second.empty() || it->second.back() <= now - kMinute)
                it = hits_.erase(it);
            else
                ++it;
        }
    }
    return true;
}

Service::Service(Config config, Database& database, BlobStore& blobs, Mailer& mailer, Clock& clock)
    : config_(std::move(config)),
      database_(database),
      blobs_(blobs),
      mailer_(mailer),
      clock_(clock),
      auth_limiter_(clock, config_.auth_requests_per_minute),
      play_counter_(clock),
      guard_(std::make_unique<ConnectionGuard>(ConnectionDeadlines{std::chrono::seconds(config_.header_seconds),
                                                                   std::chrono::seconds(config_.header_seconds),
                                                                   std::chrono::seconds(config_.body_seconds)})),
      server_(std::make_unique<httplib::Server>()) {}

Service::~Service() {
    stop_janitor();
    stop();
}

Result<int> Service::bind() {
    int port = config_.listen_port == 0
                   ? server_->bind_to_any_port(config_.listen_host)
                   : (server_->bind_to_port(config_.listen_host, config_.listen_port) ? config_.listen_port : -1);
    if (port < 0) return Error{"cannot listen on " + config_.listen_host + ":" + std::to_string(config_.listen_port)};
    const int listening = tune_listening_socket(port);
    if (listening < 0) return Error{"cannot find the listening socket of port " + std::to_string(port)};
    guard_->watch(listening);
    // Links name the port really bound when none was asked for.
    config_.listen_port = port;
    add_routes();
    return port;
}

void Service::serve() {
    {
        std::lock_guard lock(serving_lock_);
        if (stop_asked_) return;
        serving_ = true;
    }
    server_->listen_after_bind();
    listen_ended_.store(true);
}

void Service::stop() {
    {
        std::lock_guard lock(serving_lock_);
        stop_asked_ = true;
        if (!serving_) return;
    }
    // serve() has been called: wait until the library listens (or has given up), so that
    // its stop takes.
    while (!server_->is_running() && !listen_ended_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
}

void Service::start_janitor() {
    janitor_ = std::thread([this] {
        set_current_thread_name("janitor");
        std::unique_lock lock(janitor_lock_);
        while (!janitor_stopping_) {
            lock.unlock();
            int removed = sweep();
            if (removed > 0) log_line("janitor removed " + std::to_string(removed) + " expired uploads");
            lock.lock();
            janitor_wake_.wait_for(lock, std::chrono::seconds(config_.janitor_seconds),
                                   [&] { return janitor_stopping_; });
        }
    });
}

void Service::stop_janitor() {
    {
        std::lock_guard lock(janitor_lock_);
        janitor_stopping_ = true;
    }
    janitor_wake_.notify_all();
    if (janitor_.joinable()) janitor_.join();
}

int Service::sweep() {
    const int64_t now = clock_.now_ms();
    int removed = 0;
    auto expired = database_.run(
        "SELECT id, blob FROM uploads WHERE expires_at IS NOT NULL AND expires_at <= $1 ORDER BY expires_at LIMIT 500",
        {now});
    if (!expired) {
        log_line("janitor: " + expired.error());
        return 0;
    }
    for (const auto& row : *expired) {
        const std::string id = as_text(row[0]);
        bool gone = false;
        auto done = database_.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
            auto deleted = c.run("DELETE FROM uploads WHERE id = $1 RETURNING user_id, bytes", {id});
            if (!deleted) return Error{deleted.error()};
            if (deleted->empty()) return {};
            gone = true;
            auto freed = c.run("UPDATE users SET storage_bytes = storage_bytes - $2 WHERE id = $1",
                               {as_text((*deleted)[0][0]), as_int((*deleted)[0][1])});
            if (!freed) return Error{freed.error()};
            return {};
        });
        if (!done) {
            log_line("janitor: " + done.error());
            continue;
        }
        if (!gone) continue;
        if (auto dropped = blobs_.remove(as_text(row[1])); !dropped) log_line("janitor: " + dropped.error());
        ++removed;
    }
    // Codes stay an hour after they were made: the hourly limits count them.
    (void)database_.run("DELETE FROM codes WHERE created_at <= $1", {now - kHour});
    (void)database_.run("DELETE FROM discord_sign_ins WHERE expires_at <= $1", {now});
    (void)database_.run("DELETE FROM discord_grants WHERE expires_at <= $1", {now});
    return removed;
}

void Service::add_routes() {
    auto& s = *server_;
    const Config& config = config_;
    const std::string base_url = config.base_url();
    const std::string redirect_uri = base_url + "/api/auth/discord/callback";
    const DiscordSettings discord{config.discord_client_id, config.discord_client_secret, config.discord_base_url,
                                  config.discord_cdn_url};

    s.new_task_queue = [ready = config.threads, most = config.max_threads] {
        return make_growing_task_queue(static_cast<size_t>(ready), static_cast<size_t>(most));
    };
    s.set_payload_max_length(config.max_upload_bytes);
    s.set_keep_alive_max_count(1000);

    auto client_of = [trust = config.trust_proxy](const httplib::Request& req) {
        if (trust && req.has_header("X-Forwarded-For")) {
            std::string chain = req.get_header_value("X-Forwarded-For");
            auto comma = chain.rfind(',');
            return trimmed(comma == std::string::npos ? chain : chain.substr(comma + 1));
        }
        return req.remote_addr;
    };
    auto allowed_origin = [origins =
                               config.allowed_origins](const httplib::Request& req) -> std::optional<std::string> {
        if (!req.has_header("Origin")) return std::nullopt;
        std::string origin = req.get_header_value("Origin");
        for (const auto& allowed : origins)
            if (origin == allowed) return origin;
        return std::nullopt;
    };
    auto add_cors = [allowed_origin](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Vary", "Origin");
        if (auto origin = allowed_origin(req)) {
            res.set_header("Access-Control-Allow-Origin", *origin);
        }
    };
    auto authenticate = [this](const httplib::Request& req) -> std::optional<User> {
        std::string header = req.get_header_value("Authorization");
        if (!header.starts_with("Bearer ")) return std::nullopt;
        std::string token = header.substr(7);
        if (token.empty() || token.size() > 128) return std::nullopt;
        const std::string hash = hash_hex(token);
        auto found = database_.run("SELECT hash, user_id FROM tokens WHERE hash = $1 AND revoked_at IS NULL", {hash});
        if (!found) throw std::runtime_error("token lookup: " + found.error());
        if (found->empty() || !equal_in_constant_time(as_text((*found)[0][0]), hash)) return std::nullopt;
        return User{as_text((*found)[0][1]), hash};
    };
    auto must = [](auto result, const char* what) {
        if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
        return std::move(*result);
    };
    auto issue_token = [this, must](const std::string& user_id, const std::string& device) {
        std::string token = new_token();
        must(database_.run("INSERT INTO tokens (hash, user_id, device, created_at) VALUES ($1, $2, $3, $4)",
                           {hash_hex(token), user_id, device, clock_.now_ms()}),
             "issuing a token");
        return token;
    };

    // Every route goes through here: CORS headers on every reply, failures as JSON.
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // The guard times each request: its headers end in the pre-routing handler, a small
    // body is read whole before its route runs, and the reply ends in the logger.
    ConnectionGuard* guard = guard_.get();
    auto api = [add_cors, guard](Handler handler) {
        return [add_cors, guard, handler](const httplib::Request& req, httplib::Response& res) {
            guard->body_read(req.remote_addr, req.remote_port);
            add_cors(req, res);
            handler(req, res);
        };
    };

    // Only uploads may carry big bodies; everything else is a few bytes of JSON.
    auto is_upload = [](const httplib::Request& req) { return req.method == "POST" && req.path == "/api/uploads"; };
    auto body_limit = [is_upload, max = config.max_upload_bytes](const httplib::Request& req) {
        return static_cast<int64_t>(is_upload(req) ? max : kJsonBodyLimit);
    };
    // A client that waits for leave to send its body is told at once when it is too big,
    // and the connection ends there, whether or not it then sends the body anyway.
    s.set_expect_100_continue_handler([add_cors, body_limit](const httplib::Request& req, httplib::Response& res) {
        auto length = whole_number(req.get_header_value("Content-Length"), 18);
        if (!length || *length <= body_limit(req)) return 100;
        add_cors(req, res);
        reply_error_and_close(res, 413, "too_large");
        return 413;
    });

    // Runs before any byte of a body is read (or inflated).
    auto checked_headers = [add_cors, is_upload, body_limit](const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const char* code) {
            add_cors(req, res);
            reply_error_and_close(res, status, code);
            return httplib::Server::HandlerResponse::Handled;
        };
        // The library reads header lines of up to 8 KB each, and any number of them.
        size_t header_bytes = 0;
        for (const auto& [name, value] : req.headers) header_bytes += name.size() + value.size() + 4;
        if (req.headers.size() > kHeaderCount || header_bytes > kHeaderBytes) {
            return refuse(431, "headers_too_large");
        }
        // A body's end must be read the same way by every hop: a proxy in front that takes
        // the other Content-Length, or Transfer-Encoding over Content-Length, would see
        // another request in the rest of the bytes.
        std::optional<int64_t> length;
        const size_t lengths = req.get_header_value_count("Content-Length");
        for (size_t i = 0; i < lengths; ++i) {
            auto value = whole_number(req.get_header_value("Content-Length", i), 18);
            if (!value || (length && *value != *length)) return refuse(400, "bad_request");
            length = value;
        }
        const size_t codings = req.get_header_value_count("Transfer-Encoding");
        if (codings > 0 && (codings > 1 || lengths > 0 ||
                            ascii_lower(trimmed(req.get_header_value("Transfer-Encoding"))) != "chunked")) {
            return refuse(400, "bad_request");
        }
        // The HTTP library would inflate a compressed body whole before any handler sees it,
        // past every size limit.
        if (req.has_header("Content-Encoding") &&
            ascii_lower(trimmed(req.get_header_value("Content-Encoding"))) != "identity") {
            return refuse(415, "unsupported_encoding");
        }
        if (length.value_or(0) > body_limit(req)) return refuse(413, "too_large");
        // The library reads a chunked body whole, without a limit; only the upload route
        // reads one itself, and stops at its limit.
        if (codings > 0 && !is_upload(req)) return refuse(411, "length_required");
        return httplib::Server::HandlerResponse::Unhandled;
    };
    s.set_pre_routing_handler([guard, is_upload, checked_headers](const httplib::Request& req, httplib::Response& res) {
        const bool has_body =
            req.has_header("Transfer-Encoding") ||
            (req.has_header("Content-Length") && whole_number(req.get_header_value("Content-Length"), 18) != 0);
        guard->headers_read(req.remote_addr, req.remote_port,
                            !has_body        ? RequestBody::None
                            : is_upload(req) ? RequestBody::Upload
                                             : RequestBody::Small);
        return checked_headers(req, res);
    });
    s.set_logger([guard](const httplib::Request& req, const httplib::Response&) {
        guard->replied(req.remote_addr, req.remote_port);
    });
    s.set_exception_handler([add_cors](const httplib::Request& req, httplib::Response& res, std::exception_ptr fault) {
        std::string what = "unknown fault";
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
        log_line("fault in " + req.method + " " + req.path + ": " + what);
        add_cors(req, res);
        res.headers.erase("Content-Type");
        reply_error(res, 500, "server_error");
    });
    auto json_errors = [add_cors](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty() || res.get_header_value("Connection") == "close") return;
        add_cors(req, res);
        if (req.path.starts_with("/s/")) {
            std::string nonce = random_hex(16);
            res.set_header("Content-Security-Policy", share_page_policy(nonce));
            res.set_content(gone_page_html(404, nonce), "text/html; charset=utf-8");
            return;
        }
        std::string code = "bad_request";
        if (res.status == 401) code = "signed_out";
        if (res.status == 404) code = "not_found";
        if (res.status == 405) code = "bad_method";
        if (res.status == 413) code = "too_large";
        if (res.status >= 500) code = "server_error";
        reply_error(res, res.status, code);
    };

    s.Options(".*", [allowed_origin](const httplib::Request& req, httplib::Response& res) {
        auto origin = allowed_origin(req);
        res.set_header("Vary", "Origin");
        if (!origin) {
            reply_error(res, 403, "origin_not_allowed");
            return;
        }
        res.status = 204;
        res.set_header("Access-Control-Allow-Origin", *origin);
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
        res.set_header("Access-Control-Max-Age", "600");
    });

    s.Get("/api/config", api([discord_on = config.discord_enabled()](const httplib::Request&, httplib::Response& res) {
              reply_json(res, 200, Json{{"discord", discord_on}});
          }));

    s.Post(
        "/api/auth/email", api([this, client_of, must](const httplib::Request& req, httplib::Response& res) {
            const std::string client = client_of(req);
            if (!auth_limiter_.allow(client)) return reply_error(res, 429, "too_many_requests");
            auto body = read_email_body(req.body);
            if (!body.value) return reply_error(res, 400, std::string(body.error));
            const std::string& email = *body.value;
            const int64_t now = clock_.now_ms();
            auto for_email = must(
                database_.run("SELECT COUNT(*) FROM codes WHERE email = $1 AND created_at > $2", {email, now - kHour}),
                "counting codes");
            auto for_client = must(database_.run("SELECT COUNT(*) FROM codes WHERE client = $1 AND created_at > $2",
                                                 {client, now - kHour}),
                                   "counting codes");
            if (as_int(for_email[0][0]) >= config_.codes_per_email_hour ||
                as_int(for_client[0][0]) >= config_.codes_per_client_hour) {
                return reply_error(res, 429, "too_many_codes");
            }
            const std::string code = new_code();
            const std::string salt = random_hex(16);
            // A new code replaces the address's earlier ones.
            must(database_.run("UPDATE codes SET used = 1 WHERE email = $1 AND used = 0", {email}), "replacing codes");
            must(database_.run("INSERT INTO codes (id, email, client, salt, hash, created_at, expires_at) "
                               "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                               {new_id(20), email, client, salt, hash_hex(code, salt), now, now + kCodeLifetime}),
                 "storing a code");
            auto sent =
                mailer_.send(Mail{email, "Your QUOM code: " + code,
                                  "Your QUOM sign-in code is " + code +
                                      ".\n\nIt expires in 10 minutes. If you did not ask for it, ignore this mail.\n"});
            if (!sent) throw std::runtime_error("sending a code: " + sent.error());
            log_line("sign-in code sent by " + *sent);
            reply_json(res, 200, Json::object());
        }));

    s.Post("/api/auth/verify",
           api([this, client_of, must, issue_token](const httplib::Request& req, httplib::Response& res) {
               if (!auth_limiter_.allow(client_of(req))) return reply_error(res, 429, "too_many_requests");
               auto body = read_verify_body(req.body);
               if (!body.value) return reply_error(res, 400, std::string(body.error));
               const auto& [email, code, device] = *body.value;
               const int64_t now = clock_.now_ms();

               auto latest = must(database_.run("SELECT id, salt, hash FROM codes WHERE email = $1 AND used = 0 "
                                                "ORDER BY created_at DESC, id DESC LIMIT 1",
                                                {email}),
                                  "finding a code");
               if (latest.empty()) return reply_error(res, 400, "code_expired");
               const std::string id = as_text(latest[0][0]);
               // Each try is counted before the comparison, so parallel guesses share the five tries.
               auto tried = must(
                   database_.run("UPDATE codes SET attempts = attempts + 1 "
                                 "WHERE id = $1 AND used = 0 AND attempts < $2 AND expires_at > $3 RETURNING attempts",
                                 {id, kCodeAttempts, now}),
                   "counting a try");
               if (tried.empty()) return reply_error(res, 400, "code_expired");
               if (!equal_in_constant_time(hash_hex(code, as_text(latest[0][1])), as_text(latest[0][2]))) {
                   return reply_error(res, 400, "wrong_code");
               }
               auto used =
                   must(database_.run("UPDATE codes SET used = 1 WHERE id = $1 AND used = 0 RETURNING id", {id}),
                        "using a code");
               if (used.empty()) return reply_error(res, 400, "code_expired");
               must(database_.run(
                        "INSERT INTO users (id, email, created_at) VALUES ($1, $2, $3) ON CONFLICT (email) DO NOTHING",
                        {new_id(20), email, now}),
                    "creating an account");
               auto user = must(database_.run("SELECT id FROM users WHERE email = $1", {email}), "finding an account");
               if (user.empty()) throw std::runtime_error("the account just made is missing");
               reply_json(res, 200, Json{{"token", issue_token(as_text(user[0][0]), device)}});
           }));

    // A Discord sign-in belongs to the program that started it: the program listens on a
    // loopback port for the grant and alone holds the verifier of the challenge.
    s.Get("/api/auth/discord", api([this, client_of, must, discord, redirect_uri, on = config.discord_enabled()](
                                       const httplib::Request& req, httplib::Response& res) {
              if (!on) return reply_error(res, 404, "discord_off");
              if (!auth_limiter_.allow(client_of(req))) return reply_error(res, 429, "too_many_requests");
              const std::string state = req.get_param_value("state");
              const std::string challenge = req.get_param_value("challenge");
              static const std::regex state_shape("[0-9a-f]{36}");
              static const std::regex challenge_shape("[A-Za-z0-9_-]{43}");
              auto port = whole_number(req.get_param_value("port"), 5);
              if (!std::regex_match(state, state_shape) || !std::regex_match(challenge, challenge_shape) || !port ||
                  *port < 1024 || *port > 65535) {
                  return reply_error(res, 400, "bad_request");
              }
              // Only the state's hash is kept; a state already started keeps its first program.
              must(database_.run("INSERT INTO discord_sign_ins (state_hash, port, challenge, expires_at) "
                                 "VALUES ($1, $2, $3, $4) ON CONFLICT (state_hash) DO NOTHING",
                                 {hash_hex(state), *port, challenge, clock_.now_ms() + kDiscordWait}),
                   "remembering a Discord sign-in");
              res.status = 302;
              res.set_header("Location", discord_authorize_url(discord, redirect_uri, state));
          }));

    s.Get(
        "/api/auth/discord/callback",
        api([this, client_of, must, issue_token, discord, redirect_uri, on = config.discord_enabled()](
                const httplib::Request& req, httplib::Response& res) {
            auto page = [&](int status, const std::string& text) {
                std::string nonce = random_hex(16);
                res.status = status;
                res.set_header("Content-Security-Policy", share_page_policy(nonce));
                res.set_content(
                    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QUOM</title></head>"
                    "<body><h1>" +
                        html_escaped(text) + "</h1></body></html>\n",
                    "text/html; charset=utf-8");
            };
            if (!on) return page(404, "Discord sign-in is not offered here.");
            if (!auth_limiter_.allow(client_of(req))) return page(429, "Too many sign-ins. Try again in a minute.");
            const std::string state = req.get_param_value("state");
            const std::string code = req.get_param_value("code");
            const int64_t now = clock_.now_ms();
            auto waiting =
                must(database_.run("SELECT port FROM discord_sign_ins WHERE state_hash = $1 AND expires_at > $2",
                                   {hash_hex(state), now}),
                     "finding a Discord sign-in");
            if (waiting.empty()) return page(400, "This sign-in has expired. Start again in QUOM.");
            if (code.empty()) return page(400, "Discord sign-in was cancelled. You can close this page.");
            auto found = discord_user_for_code(discord, redirect_uri, code);
            if (!found) {
                log_line("Discord sign-in failed: " + found.error());
                return page(502, "Discord sign-in did not work. Try again in QUOM.");
            }
            // The same Discord account always finds the same QUOM account; a verified address
            // that already has an account links Discord to it.
            std::string user_id;
            auto by_discord =
                must(database_.run("SELECT id FROM users WHERE discord_id = $1", {found->id}), "finding an account");
            if (!by_discord.empty()) {
                user_id = as_text(by_discord[0][0]);
            } else if (!found->email.empty()) {
                auto linked =
                    must(database_.run(
                             "UPDATE users SET discord_id = $1 WHERE email = $2 AND discord_id IS NULL RETURNING id",
                             {found->id, ascii_lower(found->email)}),
                         "linking an account");
                if (!linked.empty()) user_id = as_text(linked[0][0]);
            }
            if (user_id.empty()) {
                must(
                    database_.run(
                        "INSERT INTO users (id, discord_id, name, avatar, created_at) VALUES ($1, $2, $3, $4, $5) "
                        "ON CONFLICT (discord_id) DO NOTHING",
                        {new_id(20), found->id,
                         first_chars(valid_utf8(found->name) && !has_control_characters(found->name) ? found->name : "",
                                     kNameChars),
                         found->avatar, now}),
                    "creating an account");
                auto made = must(database_.run("SELECT id FROM users WHERE discord_id = $1", {found->id}),
                                 "finding an account");
                if (made.empty()) throw std::runtime_error("the account just made is missing");
                user_id = as_text(made[0][0]);
            }
            must(database_.run("UPDATE users SET avatar = $2 WHERE id = $1", {user_id, found->avatar}),
                 "storing the avatar");
            // The sign-in ends here, once: its program gets a short-lived grant on its own
            // loopback port, and only the program's verifier turns the grant into a token.
            auto ended = must(database_.run("DELETE FROM discord_sign_ins WHERE state_hash = $1 AND expires_at > $2 "
                                            "RETURNING port, challenge",
                                            {hash_hex(state), now}),
                              "ending a Discord sign-in");
            if (ended.empty()) return page(400, "This sign-in has expired. Start again in QUOM.");
            const std::string grant = new_token();
            must(database_.run("INSERT INTO discord_grants (grant_hash, user_id, challenge, expires_at) "
                               "VALUES ($1, $2, $3, $4)",
                               {hash_hex(grant), user_id, as_text(ended[0][1]), now + kGrantLifetime}),
                 "making a sign-in grant");
            res.status = 302;
            res.set_header("Location", "http://127.0.0.1:" + std::to_string(as_int(ended[0][0])) + "/?grant=" + grant +
                                           "&state=" + state);
        }));

    s.Post("/api/auth/discord/exchange",
           api([this, client_of, must, issue_token](const httplib::Request& req, httplib::Response& res) {
               if (!auth_limiter_.allow(client_of(req))) return reply_error(res, 429, "too_many_requests");
               auto body = json_object_body(req.body);
               if (!body) return reply_error(res, 400, "bad_request");
               const std::string grant = string_field(*body, "grant");
               const std::string verifier = string_field(*body, "verifier");
               if (grant.empty() || grant.size() > 128 || verifier.size() < 43 || verifier.size() > 128) {
                   return reply_error(res, 400, "bad_request");
               }
               // Whatever the verifier, the grant is used up here: only one request deletes it.
               auto taken = must(database_.run("DELETE FROM discord_grants WHERE grant_hash = $1 AND expires_at > $2 "
                                               "RETURNING user_id, challenge",
                                               {hash_hex(grant), clock_.now_ms()}),
                                 "using a sign-in grant");
               if (taken.empty() || !equal_in_constant_time(sha256_base64url(verifier), as_text(taken[0][1]))) {
                   return reply_error(res, 400, "invalid_grant");
               }
               reply_json(res, 200, Json{{"token", issue_token(as_text(taken[0][0]), "Discord sign-in")}});
           }));

    s.Get("/api/me", api([this, authenticate, must](const httplib::Request& req, httplib::Response& res) {
              auto user = authenticate(req);
              if (!user) return reply_error(res, 401, "signed_out");
              auto row = must(
                  database_.run("SELECT id, email, discord_id, name, avatar, storage_bytes FROM users WHERE id = $1",
                                {user->id}),
                  "reading an account");
              if (row.empty()) return reply_error(res, 401, "signed_out");
              auto count = must(
                  database_.run(
                      "SELECT COUNT(*) FROM uploads WHERE user_id = $1 AND (expires_at IS NULL OR expires_at > $2)",
                      {user->id, clock_.now_ms()}),
                  "counting uploads");
              const auto& r = row[0];
              reply_json(res, 200,
                         Json{{"user", Json{{"id", as_text(r[0])},
                                            {"name", as_text(r[3])},
                                            {"email", as_text(r[1])},
                                            {"discord", r[2].has_value()},
                                            {"avatar", as_text(r[4])}}},
                              {"usage", Json{{"storage_bytes", as_int(r[5])}, {"uploads", as_int(count[0][0])}}}});
          }));

    s.Patch("/api/me", api([this, authenticate, must](const httplib::Request& req, httplib::Response& res) {
                auto user = authenticate(req);
                if (!user) return reply_error(res, 401, "signed_out");
                auto name = read_name_body(req.body);
                if (!name.value) return reply_error(res, 400, std::string(name.error));
                must(database_.run("UPDATE users SET name = $2 WHERE id = $1", {user->id, *name.value}),
                     "renaming an account");
                reply_json(res, 200, Json::object());
            }));

    s.Post("/api/auth/logout", api([this, authenticate, must](const httplib::Request& req, httplib::Response& res) {
               auto user = authenticate(req);
               if (!user) return reply_error(res, 401, "signed_out");
               must(database_.run("UPDATE tokens SET revoked_at = $2 WHERE hash = $1",
                                  {user->token_hash, clock_.now_ms()}),
                    "revoking a token");
               reply_json(res, 200, Json::object());
           }));

    s.Post(
        "/api/uploads", [this, add_cors, authenticate, must, base_url](
                            const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            add_cors(req, res);
            auto user = authenticate(req);
            // The body is read here, Content-Length or chunked, and never past the limit; a
            // signed-out client's is read only to be dropped.
            std::string body;
            size_t received = 0;
            bool too_large = false;
            const bool whole = reader([&](const char* data, size_t length) {
                received += length;
                if (received > config_.max_upload_bytes) {
                    too_large = true;
                    return false;
                }
                if (user) body.append(data, length);
                return true;
            });
            if (too_large) return reply_error_and_close(res, 413, "too_large");
            if (!whole) return reply_error_and_close(res, 400, "bad_request");
            if (!user) return reply_error(res, 401, "signed_out");
            auto read = read_upload_headers(header_text(req, "X-Title"), header_text(req, "X-Duration-Ms"),
                                            header_text(req, "X-Peaks"));
            if (!read.value) return reply_error(res, 400, std::string(read.error));
            const UploadHeaders& upload = *read.value;
            if (!is_mp3(body)) return reply_error(res, 415, "not_mp3");

            const int64_t now = clock_.now_ms();
            const int64_t bytes = static_cast<int64_t>(body.size());
            std::optional<int64_t> expires;
            if (config_.link_days > 0) expires = now + static_cast<int64_t>(config_.link_days) * kDay;
            // The bytes go to disk first, outside any transaction; a refused record removes them.
            const std::string blob = must(blobs_.put(body), "storing upload bytes");
            const std::string id = new_id(kShareIdLength);
            bool over_quota = false;
            auto stored = database_.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
                auto counted = c.run(
                    "UPDATE users SET storage_bytes = storage_bytes + $2 "
                    "WHERE id = $1 AND storage_bytes + $2 <= $3 RETURNING storage_bytes",
                    {user->id, bytes, static_cast<int64_t>(config_.quota_bytes)});
                if (!counted) return Error{counted.error()};
                if (counted->empty()) {
                    over_quota = true;
                    return Error{"over quota"};
                }
                auto inserted = c.run(
                    "INSERT INTO uploads (id, user_id, title, blob, bytes, duration_ms, peaks, created_at, expires_at) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                    {id, user->id, upload.title, blob, bytes, upload.duration_ms, peaks_text(upload.peaks), now,
                     expires ? Param{*expires} : Param{nullptr}});
                if (!inserted) return Error{inserted.error()};
                return {};
            });
            if (!stored) {
                (void)blobs_.remove(blob);
                if (over_quota) return reply_error(res, 413, "quota_exceeded");
                throw std::runtime_error("storing an upload: " + stored.error());
            }
            reply_json(res, 200, Json{{"url", base_url + "/s/" + id}, {"id", id}});
        });

    s.Get(
        "/api/uploads", api([this, authenticate, must, base_url](const httplib::Request& req, httplib::Response& res) {
            auto user = authenticate(req);
            if (!user) return reply_error(res, 401, "signed_out");
            auto rows = must(
                database_.run("SELECT id, title, bytes, plays, duration_ms, created_at, expires_at, peaks FROM uploads "
                              "WHERE user_id = $1 AND (expires_at IS NULL OR expires_at > $2) "
                              "ORDER BY created_at DESC, id DESC",
                              {user->id, clock_.now_ms()}),
                "listing uploads");
            Json items = Json::array();
            for (const auto& r : rows) {
                Json peaks = Json::array();
                for (int peak : stored_peaks(as_text(r[7]))) peaks.push_back(peak);
                items.push_back(Json{{"id", as_text(r[0])},
                                     {"title", as_text(r[1])},
                                     {"url", base_url + "/s/" + as_text(r[0])},
                                     {"bytes", as_int(r[2])},
                                     {"plays", as_int(r[3])},
                                     {"duration_ms", as_int(r[4])},
                                     {"created_at", as_int(r[5])},
                                     {"expires_at", r[6] ? Json(as_int(r[6])) : Json(nullptr)},
                                     {"peaks", peaks}});
            }
            reply_json(res, 200, Json{{"items", items}});
        }));

    s.Delete(
        R"(/api/uploads/([^/]+))", api([this, authenticate](const httplib::Request& req, httplib::Response& res) {
            auto user = authenticate(req);
            if (!user) return reply_error(res, 401, "signed_out");
            const std::string id = req.matches[1];
            std::string blob;
            auto done = database_.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
                auto deleted =
                    c.run("DELETE FROM uploads WHERE id = $1 AND user_id = $2 RETURNING blob, bytes", {id, user->id});
                if (!deleted) return Error{deleted.error()};
                if (deleted->empty()) return {};
                blob = as_text((*deleted)[0][0]);
                auto freed = c.run("UPDATE users SET storage_bytes = storage_bytes - $2 WHERE id = $1",
                                   {user->id, as_int((*deleted)[0][1])});
                if (!freed) return Error{freed.error()};
                return {};
            });
            if (!done) throw std::runtime_error("deleting an upload: " + done.error());
            if (blob.empty()) return reply_error(res, 404, "not_found");
            if (auto removed = blobs_.remove(blob); !removed) log_line("deleting upload bytes: " + removed.error());
            reply_json(res, 200, Json::object());
        }));

    s.Get(R"(/api/update/([^/]+)/([^/]+)/([^/]+))", api([this](const httplib::Request& req, httplib::Response& res) {
              std::vector<std::string> skipped;
              auto reply = find_update(config_.releases_folder(), req.matches[1].str(), req.matches[2].str(),
                                       req.matches[3].str(), &skipped);
              for (const auto& name : skipped) log_line("release manifest without a readable version: " + name);
              if (reply.answer == UpdateAnswer::BadRequest) return reply_error(res, 400, "bad_request");
              if (reply.answer == UpdateAnswer::UpToDate) {
                  res.status = 204;
                  return;
              }
              res.set_header("Cache-Control", "no-cache");
              reply_json(res, 200, reply.manifest);
          }));

    // Share pages. A link that never was, or was deleted, is 404; an expired one 410.
    auto share_lookup = [this, must](const std::string& id, int& status) -> std::optional<Row> {
        auto rows = must(
            database_.run("SELECT title, duration_ms, peaks, plays, expires_at, blob, bytes FROM uploads WHERE id = $1",
                          {id}),
            "finding a shared clip");
        if (rows.empty()) {
            status = 404;
            return std::nullopt;
        }
        if (rows[0][4] && as_int(rows[0][4]) <= clock_.now_ms()) {
            status = 410;
            return std::nullopt;
        }
        status = 200;
        return rows[0];
    };
    auto page_headers = [](httplib::Response& res, const std::string& nonce) {
        res.set_header("Content-Security-Policy", share_page_policy(nonce));
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-cache");
    };

    s.Get(kSharePagePattern, [share_lookup, page_headers, base_url](const httplib::Request& req,
                                                                    httplib::Response& res) {
        const std::string id = req.matches[1];
        const std::string nonce = random_hex(16);
        page_headers(res, nonce);
        int status = 200;
        auto row = share_lookup(id, status);
        res.status = status;
        if (!row) return res.set_content(gone_page_html(status, nonce), "text/html; charset=utf-8");
        SharedClip clip{id, as_text((*row)[0]), as_int((*row)[1]), stored_peaks(as_text((*row)[2])), as_int((*row)[3])};
        res.set_content(share_page_html(clip, base_url, nonce), "text/html; charset=utf-8");
    });

    // The audio of a share link, whole or one byte range of it.
    auto serve_audio = [this, share_lookup](const std::string& id, const httplib::Request& req,
                                            httplib::Response& res) {
        // The HTTP library cuts replies by its own reading of Range, which overruns the file
        // for ranges past its end; the Service answers ranges itself and leaves it none.
        const_cast<httplib::Request&>(req).ranges.clear();
        int status = 200;
        auto row = share_lookup(id, status);
        if (!row) {
            res.status = status;
            return res.set_content(status == 410 ? "This link has expired.\n" : "There is no clip here.\n",
                                   "text/plain");
        }
        const std::string blob = as_text((*row)[5]);
        auto size = blobs_.size(blob);
        if (!size) throw std::runtime_error("shared clip bytes are missing: " + size.error());
        res.set_header("Cache-Control", "public, max-age=300");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Accept-Ranges", "bytes");
        const uint64_t total = *size;
        RangeAnswer range;
        // Two Range headers are no request for one range: both are ignored.
        if (req.get_header_value_count("Range") == 1) range = answer_range(req.get_header_value("Range"), total);
        if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(total));
            return res.set_content("That part of the clip does not exist.\n", "text/plain");
        }
        uint64_t first = 0;
        uint64_t length = total;
        res.status = 200;
        if (range.kind == RangeAnswer::Kind::Part) {
            first = range.first;
            length = range.last - range.first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                                "/" + std::to_string(total));
        }
        res.set_content_provider(
            length, "audio/mpeg", [this, blob, first](size_t offset, size_t wanted, httplib::DataSink& sink) {
                auto bytes = blobs_.read(blob, first + offset, std::min<size_t>(wanted, 256 * 1024));
                if (!bytes || bytes->empty()) return false;
                return sink.write(bytes->data(), bytes->size());
            });
    };
    s.Get(kShareAudioPattern, [serve_audio](const httplib::Request& req, httplib::Response& res) {
        serve_audio(req.matches[1], req, res);
    });

    // The HTTP library answers 416 itself, before any route runs, to a Range header it
    // cannot read ("Bytes=", numbers past 63 bits, a last byte before the first); for
    // share audio such a header is read again by the rules above.
    s.set_error_handler([json_errors, serve_audio](const httplib::Request& req, httplib::Response& res) {
        const auto link = parse_share_path(req.path);
        if (res.status == 416 && res.body.empty() && (req.method == "GET" || req.method == "HEAD") && link &&
            link->kind == SharePath::Kind::Audio) {
            try {
                res.headers.clear();
                return serve_audio(link->id, req, res);
            } catch (const std::exception& e) {
                log_line("fault in " + req.method + " " + req.path + ": " + e.what());
                res.headers.clear();
                res.status = 500;
            }
        }
        json_errors(req, res);
    });

    // A play counts once per client and upload in the window; a repeat only learns
    // whether the link works, with a read and no write.
    s.Post(kSharePlayPattern, [this, must, client_of](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        const bool counts = play_counter_.first_in_window(client_of(req), id);
        auto found = must(counts ? database_.run("UPDATE uploads SET plays = plays + 1 WHERE id = $1 "
                                                 "AND (expires_at IS NULL OR expires_at > $2) RETURNING plays",
                                                 {id, clock_.now_ms()})
                                 : database_.run("SELECT plays FROM uploads WHERE id = $1 "
                                                 "AND (expires_at IS NULL OR expires_at > $2)",
                                                 {id, clock_.now_ms()}),
                          "counting a play");
        if (found.empty()) {
            // Links that never were take no room among the plays remembered.
            if (counts) play_counter_.forget(client_of(req), id);
            res.status = 404;
            return res.set_content("", "text/plain");
        }
        res.status = 204;
    });
}

}  // namespace quom::service
