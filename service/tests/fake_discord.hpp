#pragma once

// A stand-in for Discord's OAuth2 endpoints on loopback: it accepts one authorisation
// code and names one user, and remembers what it was asked.

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quom::service::testing {

class FakeDiscord {
public:
    static constexpr const char* kClientId = "client-123";
    static constexpr const char* kClientSecret = "secret-456";
    static constexpr const char* kGoodCode = "good-code";

    FakeDiscord();
    ~FakeDiscord();

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the user record says; change before a sign-in.
    std::string user_json =
        R"({"id":"80351110224678912","username":"nelly","global_name":"Nelly",)"
        R"("avatar":"8342729096ea3675442027381ff50dfe","email":"nelly@example.com","verified":true})";
    std::atomic<int> token_requests{0};
    std::string last_redirect_uri;

private:
    httplib::Server server_;
    int port_ = 0;
    // server_thread_ ("fake-discord") serves the fake endpoints until destruction.
    std::thread server_thread_;
};

// The program's end of a Discord sign-in: a listener on a loopback port that notes every
// grant and state a browser brings back to it.
class LoopbackListener {
public:
    struct Arrival {
        std::string grant;
        std::string state;
    };

    LoopbackListener();
    ~LoopbackListener();

    int port() const { return port_; }
    std::vector<Arrival> arrivals();

private:
    httplib::Server server_;
    int port_ = 0;
    // mutex_ ("loopback arrivals") guards arrivals_ between the server thread and the test.
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    // server_thread_ ("fake-loopback") serves the listener until destruction.
    std::thread server_thread_;
};

}  // namespace quom::service::testing
