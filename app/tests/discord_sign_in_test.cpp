// The Discord sign-in's program side: the loopback listener and the exchange, driven on
// this thread's main context against real sockets.

#include "discord_sign_in.hpp"

#include "quom/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace quom::shell {
namespace {

using namespace std::chrono_literals;

// Runs the main context until `done` says so; fails the test after a generous bound
// (where a broken listener would leave the test hanging).
template <class Done>
bool run_until(Done done, std::chrono::seconds bound = 20s) {
    // The bound is measured on the steady clock, so a change of the system time can neither cut
    // the wait short nor stretch it.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // FALSE keeps the iteration from blocking. With TRUE, a context that has nothing to do
        // would sleep in here and the deadline would go unchecked.
        g_main_context_iteration(nullptr, FALSE);
        // Asks again so that a condition met in this turn returns at once; otherwise the
        // millisecond's sleep keeps the loop from spinning.
        if (!done()) g_usleep(1000);
    }
    return true;
}

struct Reply {
    unsigned status = 0;  // 0: no connection
    std::string body;
};

// One request as a browser would make it, answered while the main context runs.
Reply request(const std::string& method, const std::string& url) {
    // The C callback cannot capture, so it reaches this through its user data pointer.
    struct Pending {
        bool done = false;
        GBytes* bytes = nullptr;
    } pending;
    SoupSession* session = soup_session_new();
    SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
    // Sent asynchronously because the listener under test answers on this same main context: a
    // blocking send would wait for a server that never gets its turn.
    soup_session_send_and_read_async(
        session, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            // Gives null when no HTTP answer came, for instance when the connection was refused.
            // An error status such as 400 is still an answer and gives bytes.
            waiting->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
            waiting->done = true;
        },
        &pending);
    Reply reply;
    EXPECT_TRUE(run_until([&] { return pending.done; })) << url;
    // Without bytes the reply keeps its status 0, which the tests read as a closed port.
    if (pending.bytes != nullptr) {
        reply.status = soup_message_get_status(message);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(pending.bytes, &size));
        // GBytes may give a null pointer for an empty body, while assign needs a valid one even
        // for zero characters.
        reply.body.assign(data == nullptr ? "" : data, size);
        g_bytes_unref(pending.bytes);
    }
    g_object_unref(message);
    g_object_unref(session);
    return reply;
}

std::string local_url(uint16_t port, const std::string& rest) {
    return "http://127.0.0.1:" + std::to_string(port) + rest;
}

// 36 hex digits, the same form that new_sign_in_secrets gives its states.
constexpr const char* kState = "0123456789abcdef0123456789abcdef0123";

TEST(DiscordSignInSecrets, TheChallengeIsTheSha256OfTheVerifierInUrlSafeBase64) {
    // The example pair of RFC 7636, appendix B.
    EXPECT_EQ(sha256_base64url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Two sets are made so that a state or verifier that came out the same each time would show.
    const SignInSecrets a = new_sign_in_secrets();
    const SignInSecrets b = new_sign_in_secrets();
    EXPECT_TRUE(std::regex_match(a.state, std::regex("[0-9a-f]{36}"))) << a.state;
    // 43 characters are what 32 bytes take in base64 without padding: 256 bits at 6 a character is
    // 42.67, rounded up.
    EXPECT_TRUE(std::regex_match(a.verifier, std::regex("[A-Za-z0-9_-]{43}"))) << a.verifier;
    EXPECT_EQ(a.challenge, sha256_base64url(a.verifier));
    EXPECT_NE(a.state, b.state);
    EXPECT_NE(a.verifier, b.verifier);
}

TEST(LoopbackListener, RefusesWhatIsNoGrantForItsStateAndWaitsOnForTheRightOne) {
    // The outer optional is empty until the callback has run; the inner one is empty when the
    // callback ran without a grant. The tests need to tell these two apart.
    std::optional<std::optional<std::string>> handed;
    auto listener = LoopbackListener::start(kState, 60s, [&](std::optional<std::string> grant) { handed = grant; });
    ASSERT_TRUE(listener) << listener.error();
    const uint16_t port = (*listener)->port();
    // Ports below 1024 are reserved for privileged processes on Unix systems.
    EXPECT_GE(port, 1024);

    struct Case {
        const char* method;
        std::string rest;
    };
    const std::string good_state = std::string("&state=") + kState;
    // One listener takes all these in turn, so each refusal must also leave it open for the next.
    // The cases are a wrong state of the right length, a missing and an empty state, a missing and
    // an empty grant, a grant that decodes to "g+1", one of 129 characters, two other paths and
    // another method.
    for (const Case& c : std::vector<Case>{
             {"GET", "/?grant=g-1&state=fedcba9876543210fedcba9876543210fedc"},
             {"GET", "/?grant=g-1"},
             {"GET", "/?grant=g-1&state="},
             {"GET", "/?state=" + std::string(kState)},
             {"GET", "/?grant=&state=" + std::string(kState)},
             {"GET", "/?grant=g%2B1" + good_state},
             {"GET", "/?grant=" + std::string(129, 'g') + good_state},
             {"GET", "/favicon.ico?grant=g-1" + good_state},
             {"GET", "/other/?grant=g-1" + good_state},
             {"POST", "/?grant=g-1" + good_state},
         }) {
        Reply reply = request(c.method, local_url(port, c.rest));
        EXPECT_EQ(reply.status, 400u) << c.method << " " << c.rest;
        EXPECT_EQ(reply.body.find("signed in"), std::string::npos) << c.rest;
    }
    // Checked after the whole series: a refused request must not use up the single call of the
    // callback.
    EXPECT_FALSE(handed.has_value());

    // This grant has upper and lower case, a digit, an underscore and a hyphen, so the check that
    // refuses "+" must let these through.
    Reply reply = request("GET", local_url(port, "/?grant=Grant_0-9" + good_state));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "You are signed in to QUOM. You can close this page and go back to the app.\n");
    // The callback need not run in the same turn of the loop as the page's answer, so this waits
    // for it.
    ASSERT_TRUE(run_until([&] { return handed.has_value(); }));
    EXPECT_EQ(*handed, std::optional<std::string>("Grant_0-9"));

    // One grant only: the port is closed afterwards.
    handed.reset();
    // Status 0 rather than 400: nobody listens any more, where a listener still open would have
    // answered.
    EXPECT_EQ(request("GET", local_url(port, "/?grant=again" + good_state)).status, 0u);
    EXPECT_FALSE(handed.has_value());
}

TEST(LoopbackListener, GivesUpAfterItsWaitAndClosesThePort) {
    std::optional<std::optional<std::string>> handed;
    // No request is made during the 50 ms, so only the end of the wait can cause the call.
    auto listener = LoopbackListener::start(kState, 50ms, [&](std::optional<std::string> grant) { handed = grant; });
    ASSERT_TRUE(listener) << listener.error();
    const uint16_t port = (*listener)->port();
    ASSERT_TRUE(run_until([&] { return handed.has_value(); }));
    // The callback did run, with no grant inside: giving up is reported, not passed over in
    // silence.
    EXPECT_EQ(*handed, std::nullopt);
    EXPECT_EQ(request("GET", local_url(port, "/?grant=late&state=" + std::string(kState))).status, 0u);
}

TEST(LoopbackListener, ADestroyedListenerCallsNothing) {
    bool called = false;
    auto listener = LoopbackListener::start(kState, 1ms, [&](std::optional<std::string>) { called = true; });
    ASSERT_TRUE(listener) << listener.error();
    // Destroys the listener held in the result before the main context has had a single turn, so
    // its wait cannot have been reported yet.
    listener->reset();
    // 20 ms is well past the 1 ms wait, so a timer left behind by the listener would be due in the
    // loop below.
    g_usleep(20000);
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_FALSE(called);
}

// The Service's two Discord routes as the program meets them: the start address only
// remembers what it was given, and the exchange gives a token for the grant it made and
// the verifier of the challenge it was given.
class FakeService {
public:
    FakeService() {
        server_ = soup_server_new(nullptr, nullptr);
        // Only the exchange gets a handler: the tests read the start address themselves and never
        // request it.
        soup_server_add_handler(server_, "/api/auth/discord/exchange", &FakeService::on_exchange, this, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free one, so tests running side by side do not collide;
        // the chosen port is read back below.
        EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
        g_clear_error(&error);
        GSList* uris = soup_server_get_uris(server_);
        port_ = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        // The caller owns both the list and the addresses in it.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~FakeService() {
        // The handler holds a bare pointer to this object, so the server must stop serving before
        // the object goes.
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A test must copy this out of the opened address before it sends the grant back, since
    // on_exchange compares the verifier's hash with it.
    std::string challenge;  // as the start address carried it
    std::string grant = "the-grant";
    std::vector<Json> exchanges;

private:
    static void on_exchange(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<FakeService*>(data);
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto parsed = parse_json_strict(std::string_view(text == nullptr ? "" : text, size));
        g_bytes_unref(bytes);
        // A body that cannot be parsed is recorded too, as a null value, so the size counts
        // requests and not just good ones.
        self->exchanges.push_back(parsed ? *parsed : Json());
        const bool good = parsed && parsed->value("grant", "") == self->grant &&
                          sha256_base64url(parsed->value("verifier", "")) == self->challenge;
        const std::string reply = good ? R"({"token":"the-token"})" : R"({"error":"invalid_grant"})";
        soup_server_message_set_status(message, good ? 200 : 400, nullptr);
        // The reply is a local string that is gone when this function returns, so libsoup must
        // take a copy.
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, reply.data(), reply.size());
    }

    SoupServer* server_ = nullptr;
    uint16_t port_ = 0;
};

TEST(DiscordSignIn, OpensTheStartAddressTakesTheGrantAndTradesItWithTheVerifier) {
    FakeService service;
    std::string opened;
    std::optional<std::optional<std::string>> finished;
    auto sign_in = DiscordSignIn::start(
        service.url(), [&](const std::string& url) { opened = url; },
        [&](std::optional<std::string> token) { finished = token; }, 60s);
    ASSERT_TRUE(sign_in) << sign_in.error();

    std::smatch parts;
    ASSERT_TRUE(std::regex_match(opened, parts,
                                 std::regex(std::regex_replace(service.url(), std::regex("\\."), "\\.") +
                                            "/api/auth/discord\\?state=([0-9a-f]{36})&port=([0-9]+)"
                                            "&challenge=([A-Za-z0-9_-]{43})")))
        << opened;
    // The match only points into the opened string, so its parts are copied out.
    const std::string state = parts[1];
    const std::string port = parts[2];
    service.challenge = parts[3];

    // The browser comes back from the Service with the grant.
    Reply page = request("GET", "http://127.0.0.1:" + port + "/?grant=" + service.grant + "&state=" + state);
    EXPECT_EQ(page.status, 200u);
    // The listener's page comes first; the token needs a further round trip to the service, which
    // runs on this same context.
    ASSERT_TRUE(run_until([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, std::optional<std::string>("the-token"));
    ASSERT_EQ(service.exchanges.size(), 1u);
    const std::string verifier = service.exchanges[0].value("verifier", "");
    EXPECT_EQ(sha256_base64url(verifier), service.challenge);
    // The verifier went to the Service's exchange only, never into the browser's address.
    EXPECT_EQ(opened.find(verifier), std::string::npos);
}

TEST(DiscordSignIn, ARefusedGrantOrNoGrantEndsWithoutAToken) {
    struct Case {
        const char* name;
        bool browser_comes_back;
        std::string grant;
    };
    // The first grant has a form the listener accepts, so it is the service that refuses it with
    // 400. In the second case no browser returns and the 50 ms wait runs out.
    for (const Case& c : std::vector<Case>{{"refused grant", true, "not-the-grant"}, {"no consent", false, ""}}) {
        FakeService service;
        std::string opened;
        std::optional<std::optional<std::string>> finished;
        auto sign_in = DiscordSignIn::start(
            service.url(), [&](const std::string& url) { opened = url; },
            [&](std::optional<std::string> token) { finished = token; }, c.browser_comes_back ? 60s : 50ms);
        ASSERT_TRUE(sign_in) << c.name << ": " << sign_in.error();
        std::smatch parts;
        ASSERT_TRUE(std::regex_search(opened, parts, std::regex("state=([0-9a-f]+)&port=([0-9]+)&challenge=(.*)")));
        service.challenge = parts[3];
        if (c.browser_comes_back) {
            request("GET", "http://127.0.0.1:" + parts[2].str() + "/?grant=" + c.grant + "&state=" + parts[1].str());
        }
        ASSERT_TRUE(run_until([&] { return finished.has_value(); })) << c.name;
        EXPECT_EQ(*finished, std::nullopt) << c.name;
        // Tells the two endings apart: one exchange was tried and refused, or none was made at
        // all.
        EXPECT_EQ(service.exchanges.size(), c.browser_comes_back ? 1u : 0u) << c.name;
    }
}

}  // namespace
}  // namespace quom::shell
