/*
 * Runs two small HTTP servers on loopback ports for the Discord sign-in tests, each on a thread of
 * its own. The constructors register the handlers and bind a free port before the thread starts,
 * so the port is known as soon as the object exists. The token endpoint hands out one fixed access
 * token, which the user endpoint then demands.
 */
#include "fake_discord.hpp"

namespace quom::service::testing {

FakeDiscord::FakeDiscord() {
    server_.Post("/api/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
        ++token_requests;
        last_redirect_uri = req.get_param_value("redirect_uri");
        if (req.get_param_value("grant_type") != "authorization_code" ||
            req.get_param_value("client_id") != kClientId || req.get_param_value("client_secret") != kClientSecret ||
            req.get_param_value("code") != kGoodCode) {
            res.status = 400;
            res.set_content(R"({"error":"invalid_grant"})", "application/json");
            return;
        }
        res.set_content(
            R"({"access_token":"access-789","token_type":"Bearer","expires_in":604800,"scope":"identify email"})",
            "application/json");
    });
    server_.Get("/api/users/@me", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer access-789") {
            res.status = 401;
            res.set_content(R"({"message":"401: Unauthorized"})", "application/json");
            return;
        }
        res.set_content(user_json, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeDiscord::~FakeDiscord() {
    server_.stop();
    // The join must follow stop(): destroying a std::thread that is still joinable ends the whole
    // program.
    server_thread_.join();
}

LoopbackListener::LoopbackListener() {
    server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        {
            // Noted before the reply is written, so a test that has its reply finds the arrival in
            // arrivals().
            std::lock_guard lock(mutex_);
            arrivals_.push_back({req.get_param_value("grant"), req.get_param_value("state")});
        }
        res.set_content("You are signed in to QUOM.", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LoopbackListener::~LoopbackListener() {
    server_.stop();
    server_thread_.join();
}

std::vector<LoopbackListener::Arrival> LoopbackListener::arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

}  // namespace quom::service::testing
