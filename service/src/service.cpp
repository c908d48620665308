#include "service.hpp"

#include "connection_guard.hpp"
#include "json_bodies.hpp"
#include "request_text.hpp"
#include "route_support.hpp"
#include "secrets.hpp"
#include "share_assets.hpp"
#include "share_page.hpp"
#include "share_paths.hpp"
#include "store.hpp"

#include "quom/json.hpp"
#include "quom/text.hpp"
#include "quom/thread_name.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <filesystem>

namespace quom::service {
namespace {

// Request headers, the library's own two (the client's address and port) among them.
constexpr size_t kHeaderCount = 64;
constexpr size_t kHeaderBytes = 32 * 1024;
constexpr const char* kAllowedHeaders = "Authorization, Content-Type, X-Title, X-Duration-Ms, X-Peaks";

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

Service::Service(Config config, Database& database, BlobStore& blobs, Mailer& mailer, Clock& clock)
    : config_(std::move(config)),
      database_(database),
      blobs_(blobs),
      mailer_(mailer),
      clock_(clock),
      instance_id_(random_hex(16)),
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
    base_url_ = config_.base_url();
    discord_redirect_uri_ = base_url_ + "/api/auth/discord/callback";
    add_plumbing();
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
    // A sweep that outlives its lease could overlap the next instance's; ten janitor
    // periods is far longer than any sweep of 500 uploads.
    const int64_t lease_ms = std::max<int64_t>(10 * static_cast<int64_t>(config_.janitor_seconds) * 1000, kMinute);
    auto alone = while_cleaning_alone(database_, instance_id_, now, lease_ms, [&] {
        auto expired = expired_uploads(database_, now);
        if (!expired) {
            log_line("janitor: " + expired.error());
            return;
        }
        for (const auto& upload : *expired) {
            auto gone = remove_any_upload(database_, upload.id);
            if (!gone) {
                log_line("janitor: " + gone.error());
                continue;
            }
            if (!*gone) continue;
            if (auto dropped = blobs_.remove(upload.blobs.audio); !dropped) log_line("janitor: " + dropped.error());
            if (upload.blobs.image) {
                if (auto dropped = blobs_.remove(*upload.blobs.image); !dropped)
                    log_line("janitor: " + dropped.error());
            }
            ++removed;
        }
        // Codes stay an hour after they were made: the hourly limits count them.
        (void)remove_stale_sign_ins(database_, now - kHour, now);
    });
    if (!alone) log_line("janitor: " + alone.error());
    return removed;
}

bool Service::sign_in_allowed(const httplib::Request& req) {
    return must(count_sign_in_request(database_, client_of(req), clock_.now_ms(), config_.auth_requests_per_minute),
                "counting a sign-in request");
}

std::string Service::client_of(const httplib::Request& req) const {
    if (config_.trust_proxy && req.has_header("X-Forwarded-For")) {
        std::string chain = req.get_header_value("X-Forwarded-For");
        auto comma = chain.rfind(',');
        return trimmed(comma == std::string::npos ? chain : chain.substr(comma + 1));
    }
    return req.remote_addr;
}

std::optional<std::string> Service::allowed_origin(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return std::nullopt;
    std::string origin = req.get_header_value("Origin");
    for (const auto& allowed : config_.allowed_origins)
        if (origin == allowed) return origin;
    return std::nullopt;
}

void Service::add_cors(const httplib::Request& req, httplib::Response& res) const {
    res.set_header("Vary", "Origin");
    if (auto origin = allowed_origin(req)) {
        res.set_header("Access-Control-Allow-Origin", *origin);
    }
}

void Service::add_plumbing() {
    auto& s = *server_;
    s.new_task_queue = [ready = config_.threads, most = config_.max_threads] {
        return make_growing_task_queue(static_cast<size_t>(ready), static_cast<size_t>(most));
    };
    s.set_payload_max_length(config_.max_upload_bytes);
    s.set_keep_alive_max_count(1000);

    // The guard times each request: its headers end in the pre-routing handler, a small
    // body is read whole before its route runs, and the reply ends in the logger.
    ConnectionGuard* guard = guard_.get();

    // Only uploads may carry big bodies; everything else is a few bytes of JSON.
    auto is_upload = [](const httplib::Request& req) { return req.method == "POST" && req.path == "/api/uploads"; };
    auto body_limit = [is_upload, max = config_.max_upload_bytes](const httplib::Request& req) {
        return static_cast<int64_t>(is_upload(req) ? max : kJsonBodyLimit);
    };
    // A client that waits for leave to send its body is told at once when it is too big,
    // and the connection ends there, whether or not it then sends the body anyway.
    s.set_expect_100_continue_handler([this, body_limit](const httplib::Request& req, httplib::Response& res) {
        auto length = whole_number(req.get_header_value("Content-Length"), 18);
        if (!length || *length <= body_limit(req)) return 100;
        add_cors(req, res);
        reply_error_and_close(res, 413, "too_large");
        return 413;
    });

    // Runs before any byte of a body is read (or inflated).
    auto checked_headers = [this, is_upload, body_limit](const httplib::Request& req, httplib::Response& res) {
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
    s.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr fault) {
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
    auto json_errors = [this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty() || res.get_header_value("Connection") == "close") return;
        add_cors(req, res);
        if (req.path.starts_with("/s/")) {
            res.set_header("Content-Security-Policy", share_page_policy());
            res.set_content(gone_page_html(404), "text/html; charset=utf-8");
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
    // The HTTP library answers 416 itself, before any route runs, to a Range header it
    // cannot read ("Bytes=", numbers past 63 bits, a last byte before the first); for
    // share audio such a header is read again by the share route's rules.
    s.set_error_handler([this, json_errors](const httplib::Request& req, httplib::Response& res) {
        const auto link = parse_share_path(req.path);
        if (res.status == 416 && res.body.empty() && (req.method == "GET" || req.method == "HEAD") && link &&
            link->kind == SharePath::Kind::Audio) {
            try {
                res.headers.clear();
                return serve_share_audio(link->id, req, res);
            } catch (const std::exception& e) {
                log_line("fault in " + req.method + " " + req.path + ": " + e.what());
                res.headers.clear();
                res.status = 500;
            }
        }
        json_errors(req, res);
    });

    s.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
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
}

void Service::add_routes() {
    using Handler = void (Service::*)(const httplib::Request&, httplib::Response&);
    // An API route: its small body has been read whole (the guard learns so), and every
    // reply carries the CORS headers.
    auto api = [this](Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            guard_->body_read(req.remote_addr, req.remote_port);
            add_cors(req, res);
            (this->*handler)(req, res);
        };
    };
    // A share link's route: its handler alone shapes the reply, with no CORS headers.
    auto page = [this](Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
    };
    auto& s = *server_;

    s.Get("/api/config", api(&Service::get_config));
    s.Post("/api/auth/email", api(&Service::send_sign_in_code));
    s.Post("/api/auth/verify", api(&Service::verify_sign_in_code));
    s.Get("/api/auth/discord", api(&Service::start_discord_sign_in));
    s.Get("/api/auth/discord/callback", api(&Service::finish_discord_sign_in));
    s.Post("/api/auth/discord/exchange", api(&Service::exchange_discord_grant));
    s.Get("/api/me", api(&Service::get_account));
    s.Patch("/api/me", api(&Service::rename_account));
    s.Post("/api/auth/logout", api(&Service::sign_out));
    // The upload route reads its own body, as it arrives.
    s.Post("/api/uploads", [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) { create_upload(req, res, reader); });
    s.Get("/api/uploads", api(&Service::list_uploads));
    s.Delete(R"(/api/uploads/([^/]+))", api(&Service::delete_upload));
    s.Get(R"(/api/update/([^/]+)/([^/]+)/([^/]+))", api(&Service::get_update));
    s.Get("/healthz", page(&Service::get_health));
    s.Get(kSharePagePattern, page(&Service::get_share_page));
    s.Get(kShareAudioPattern, page(&Service::get_share_audio));
    s.Get(kShareImagePattern, page(&Service::get_share_image));
    s.Get(kStaticFilePattern, page(&Service::get_static_file));
    s.Post(kSharePlayPattern, page(&Service::count_share_play));
}

}  // namespace quom::service
