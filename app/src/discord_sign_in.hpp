#pragma once

// Signing in with Discord the way a desktop program signs in through the user's browser:
// the program listens on a loopback port of its own, opens the Service's start address
// in the browser with that port and the challenge of a verifier only the program knows,
// takes the one-time grant the browser brings back to the port, and trades the grant and
// the verifier for a token at the Service. Whoever else opens the same start address
// gets nothing: the grant goes to the loopback port of the machine that consented, and
// it is worth nothing without the verifier.
//
// Everything runs on the main context that is the thread's default when a sign-in starts
// (the main thread in the program); no thread of its own.

#include "gobject_ref.hpp"
#include "quom/result.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quom::shell {

// How long a sign-in waits for the browser to come back.
inline constexpr std::chrono::milliseconds kDiscordSignInWait = std::chrono::minutes(5);

// The three random values of one sign-in.
struct SignInSecrets {
    std::string state;      // 18 random bytes as 36 lower-case hex digits
    std::string verifier;   // 32 random bytes in URL-safe base64 without padding (43 characters)
    std::string challenge;  // SHA-256 of the verifier in URL-safe base64 without padding
};
SignInSecrets new_sign_in_secrets();

// SHA-256 of the text in URL-safe base64 without padding.
std::string sha256_base64url(std::string_view text);

// A one-shot HTTP listener on 127.0.0.1, on a port the system picks. It answers
// `GET /?grant=G&state=S` carrying the state it waits for with a short page in the
// program's words, then stops listening and hands the grant over; any other request gets
// 400 and it waits on. After `wait` without such a request it stops and hands over nothing.
class LoopbackListener {
public:
    using Done = std::function<void(std::optional<std::string> grant)>;

    // `done` is called once, from the main context, never from inside start() and never
    // after the listener is destroyed; it may destroy the listener.
    static Result<std::unique_ptr<LoopbackListener>> start(std::string state, std::chrono::milliseconds wait,
                                                           Done done);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return port_; }

private:
    LoopbackListener(std::string state, Done done) : state_(std::move(state)), done_(std::move(done)) {}
    static void on_request(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                           gpointer self);
    static void on_answered(SoupServerMessage* message, gpointer self);
    static gboolean on_timeout(gpointer self);
    static gboolean on_finish(gpointer self);
    void stop_listening();
    void finish_soon();

    const std::string state_;
    Done done_;
    GRef<SoupServer> server_;
    GRef<SoupServerMessage> answered_;  // the request that brought the grant, until its answer is out
    uint16_t port_ = 0;
    std::optional<std::string> grant_;
    bool finishing_ = false;
    GSource* timeout_ = nullptr;  // "quom-discord-sign-in-wait": gives up after the wait
    GSource* finish_ = nullptr;   // "quom-discord-sign-in-finish": hands the grant over once answered
};

// One sign-in, from listening to the token.
class DiscordSignIn {
public:
    // The token, or nothing when the sign-in timed out or the Service refused the grant.
    using Finished = std::function<void(std::optional<std::string> token)>;
    using OpenUrl = std::function<void(const std::string& url)>;

    // Starts listening and opens the start address through `open_url`. `finished` is
    // called once, from the main context, never after the sign-in is destroyed; it may
    // destroy the sign-in.
    static Result<std::unique_ptr<DiscordSignIn>> start(std::string service_url, const OpenUrl& open_url,
                                                        Finished finished,
                                                        std::chrono::milliseconds wait = kDiscordSignInWait);
    ~DiscordSignIn();
    DiscordSignIn(const DiscordSignIn&) = delete;
    DiscordSignIn& operator=(const DiscordSignIn&) = delete;

private:
    DiscordSignIn(std::string service_url, SignInSecrets secrets, Finished finished);
    void exchange(const std::string& grant);
    static void on_exchanged(GObject* session, GAsyncResult* result, gpointer self);

    const std::string service_url_;
    const SignInSecrets secrets_;  // the verifier never leaves this object but for the exchange
    Finished finished_;
    std::unique_ptr<LoopbackListener> listener_;
    GRef<SoupSession> session_;
    GRef<GCancellable> cancellable_;
    GRef<SoupMessage> message_;
};

}  // namespace quom::shell
