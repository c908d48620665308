/*
 * Runs one browser sign-in as a chain of main-loop callbacks. DiscordSignIn::start draws the
 * secrets, starts a LoopbackListener and opens the browser with its port; an accepted request
 * stores the grant, and an idle source later stops the server and passes the grant to exchange,
 * which posts it with the verifier and reports the token. Each object hands its raw address to
 * callbacks, so its destructor has to cancel or disconnect whatever is still pending. Final
 * callbacks are moved into locals before they run, because they may destroy the object that held
 * them.
 */
#include "discord_sign_in.hpp"

#include "quom/json.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quom::shell {
namespace {

// The page the browser shows once the program has its grant.
constexpr std::string_view kSignedInPage =
    "You are signed in to QUOM. You can close this page and go back to the app.\n";
constexpr std::string_view kRefusedPage = "This is not a QUOM sign-in.\n";
// Inclusive limit: is_grant accepts 128 characters and refuses 129.
constexpr size_t kGrantMaxChars = 128;

template <size_t N>
std::array<unsigned char, N> random_bytes() {
    std::array<unsigned char, N> bytes{};
    size_t filled = 0;
    while (filled < N) {
        // getrandom may deliver fewer bytes than asked. With N = 32 and a first return of 20, the
        // next call asks for 12 bytes at offset 20.
        ssize_t got = getrandom(bytes.data() + filled, N - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The kernel's generator does not fail once the system has started; a program
            // that cannot draw secrets must not go on with predictable ones.
            std::perror("quom: getrandom");
            std::abort();
        }
        filled += static_cast<size_t>(got);
    }
    return bytes;
}

// Standard base64 with '+' and '/' swapped for '-' and '_' and the padding cut, so the text can
// stand in a URL query without escaping. 32 bytes encode to 44 characters ending in one '=', which
// leaves 43.
std::string base64url(const unsigned char* bytes, size_t count) {
    gchar* encoded = g_base64_encode(bytes, count);
    std::string text(encoded);
    g_free(encoded);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// Accepts only the URL-safe base64 alphabet. A request without a grant arrives here as an empty
// view and is refused.
bool is_grant(std::string_view grant) {
    if (grant.empty() || grant.size() > kGrantMaxChars) return false;
    for (char c : grant) {
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// The view points into the table's own string, so it must be copied if it has to outlive the
// request. A missing query and a missing key both give an empty view.
std::string_view query_value(GHashTable* query, const char* key) {
    if (query == nullptr) return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(query, key));
    return value == nullptr ? std::string_view() : std::string_view(value);
}

void answer(SoupServerMessage* message, unsigned status, std::string_view text) {
    soup_server_message_set_status(message, status, nullptr);
    // Without this the browser could keep the connection open to a server that is about to stop.
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control", "no-store");
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

// The returned pointer carries a reference besides the one the context takes. Whoever stores it
// must release it, through drop_source or, inside the source's own callback, g_source_unref.
GSource* attach_source(GSource* source, const char* name, GSourceFunc callback, gpointer data) {
    g_source_set_name(source, name);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());
    return source;
}

// Destroying the source keeps its callback from running again; the unref then gives up our own
// reference. Nulling the caller's pointer makes a second call harmless.
void drop_source(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

std::string sha256_base64url(std::string_view text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    std::array<guint8, 32> digest{};
    // In and out: the buffer's capacity going in, the number of bytes written coming out.
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return base64url(digest.data(), length);
}

SignInSecrets new_sign_in_secrets() {
    SignInSecrets secrets;
    auto state = random_bytes<18>();
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char byte : state) {
        // High half first: the byte 0xA7 becomes "a7".
        secrets.state += kHex[byte >> 4];
        secrets.state += kHex[byte & 0x0F];
    }
    auto verifier = random_bytes<32>();
    secrets.verifier = base64url(verifier.data(), verifier.size());
    // The hash is taken over the 43 characters of the verifier text, not over the 32 raw bytes,
    // because that text is what exchange sends.
    secrets.challenge = sha256_base64url(secrets.verifier);
    return secrets;
}

// ---------------------------------------------------------------------------------------

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::start(std::string state, std::chrono::milliseconds wait,
                                                                  Done done) {
    // The constructor is private, so make_unique cannot be used. The object stays at this heap
    // address when the unique_ptr is moved, which lets the callbacks below keep the raw pointer.
    std::unique_ptr<LoopbackListener> listener(new LoopbackListener(std::move(state), std::move(done)));
    listener->server_ = GRef<SoupServer>::adopt(soup_server_new("server-header", "QUOM", nullptr));
    // A null path registers the handler for every path; on_request itself turns away all but "/".
    soup_server_add_handler(listener->server_.get(), nullptr, &LoopbackListener::on_request, listener.get(), nullptr);

    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port, which is read back from the server's URIs below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    GError* error = nullptr;
    const gboolean listening = soup_server_listen(listener->server_.get(), address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    if (!listening) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return Error{"Couldn't listen for the sign-in: " + text};
    }
    GSList* uris = soup_server_get_uris(listener->server_.get());
    if (uris != nullptr) listener->port_ = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (listener->port_ == 0) return Error{"Couldn't listen for the sign-in: no port"};

    // Started last, so the error returns above leave no timer behind. The default wait of five
    // minutes becomes 300000 milliseconds.
    listener->timeout_ = attach_source(g_timeout_source_new(static_cast<guint>(wait.count())),
                                       "quom-discord-sign-in-wait", &LoopbackListener::on_timeout, listener.get());
    return listener;
}

LoopbackListener::~LoopbackListener() {
    // The message can outlive this object, and its "finished" signal would then call on_answered
    // with a dangling pointer.
    if (answered_) g_signal_handlers_disconnect_by_data(answered_.get(), this);
    drop_source(timeout_);
    drop_source(finish_);
    stop_listening();
}

// Runs from on_finish and again from the destructor; the empty server_ makes the second call do
// nothing.
void LoopbackListener::stop_listening() {
    if (!server_) return;
    soup_server_remove_handler(server_.get(), nullptr);
    soup_server_disconnect(server_.get());
    server_ = {};
}

void LoopbackListener::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                                  gpointer data) {
    auto* self = static_cast<LoopbackListener*>(data);
    const std::string_view method = soup_server_message_get_method(message);
    const std::string_view grant = query_value(query, "grant");
    const std::string_view state = query_value(query, "state");
    // finishing_ is set by the first accepted request and by the timeout, so a later request is
    // refused even with the right state and cannot replace the stored grant.
    if (self->finishing_ || method != "GET" || path == nullptr || std::string_view(path) != "/" || !is_grant(grant) ||
        state != self->state_) {
        answer(message, 400, kRefusedPage);
        return;
    }
    self->grant_ = std::string(grant);
    self->finishing_ = true;
    answer(message, 200, kSignedInPage);
    // The listener stops once the page has gone out whole (or, should the browser never
    // take it, when the wait is over: the grant is handed over then).
    self->answered_ = GRef<SoupServerMessage>::retain(message);
    g_signal_connect(message, "finished", G_CALLBACK(&LoopbackListener::on_answered), self);
}

void LoopbackListener::on_answered(SoupServerMessage*, gpointer data) {
    static_cast<LoopbackListener*>(data)->finish_soon();
}

gboolean LoopbackListener::on_timeout(gpointer data) {
    auto* self = static_cast<LoopbackListener*>(data);
    // This drops only our reference; G_SOURCE_REMOVE makes the context drop the source. The null
    // keeps on_finish and the destructor from releasing it twice.
    g_source_unref(self->timeout_);
    self->timeout_ = nullptr;
    // Refuses requests that arrive before the idle source runs. A grant accepted earlier, whose
    // page never finished sending, stays in grant_ and is still handed over.
    self->finishing_ = true;
    self->finish_soon();
    return G_SOURCE_REMOVE;
}

void LoopbackListener::finish_soon() {
    // The timeout and the "finished" signal can both ask for the end; while one hand-over is
    // scheduled, another request changes nothing.
    if (finish_ != nullptr) return;
    // Deferred to an idle source so that the server is not torn down from inside its own message's
    // signal.
    finish_ = attach_source(g_idle_source_new(), "quom-discord-sign-in-finish", &LoopbackListener::on_finish, this);
}

gboolean LoopbackListener::on_finish(gpointer data) {
    auto* self = static_cast<LoopbackListener*>(data);
    g_source_unref(self->finish_);
    self->finish_ = nullptr;
    drop_source(self->timeout_);
    self->stop_listening();
    // Moved to locals because done may delete the listener, and a std::function must not be
    // destroyed while it runs. Nothing may touch self after the call.
    Done done = std::move(self->done_);
    std::optional<std::string> grant = std::move(self->grant_);
    done(std::move(grant));  // may destroy the listener
    return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------------------------------

DiscordSignIn::DiscordSignIn(std::string service_url, SignInSecrets secrets, Finished finished)
    : service_url_(std::move(service_url)), secrets_(std::move(secrets)), finished_(std::move(finished)) {}

Result<std::unique_ptr<DiscordSignIn>> DiscordSignIn::start(std::string service_url, const OpenUrl& open_url,
                                                            Finished finished, std::chrono::milliseconds wait) {
    std::unique_ptr<DiscordSignIn> sign_in(
        new DiscordSignIn(std::move(service_url), new_sign_in_secrets(), std::move(finished)));
    DiscordSignIn* self = sign_in.get();
    auto listener = LoopbackListener::start(self->secrets_.state, wait, [self](std::optional<std::string> grant) {
        // The listener can be destroyed from its own callback because on_finish has already moved
        // this function out of it.
        self->listener_.reset();
        if (!grant) {
            Finished give_up = std::move(self->finished_);
            give_up(std::nullopt);  // may destroy the sign-in
            return;
        }
        self->exchange(*grant);
    });
    if (!listener) return listener.pass_error();
    self->listener_ = std::move(*listener);
    // Opened only once the port is known and listening. The URL carries the challenge, while the
    // verifier is held back for the exchange.
    open_url(self->service_url_ + "/api/auth/discord?state=" + self->secrets_.state +
             "&port=" + std::to_string(self->listener_->port()) + "&challenge=" + self->secrets_.challenge);
    return sign_in;
}

DiscordSignIn::~DiscordSignIn() {
    // A pending request then completes as cancelled, and on_exchanged returns without using its
    // pointer to this object.
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
}

void DiscordSignIn::exchange(const std::string& grant) {
    const std::string body = to_compact_text(Json{{"grant", grant}, {"verifier", secrets_.verifier}});
    const std::string url = service_url_ + "/api/auth/discord/exchange";
    message_ = GRef<SoupMessage>::adopt(soup_message_new("POST", url.c_str()));
    // soup_message_new returns null when the URL cannot be parsed; the sign-in then ends without a
    // token.
    if (!message_) {
        Finished finished = std::move(finished_);
        finished(std::nullopt);
        return;
    }
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message_.get(), "application/json", bytes);
    g_bytes_unref(bytes);
    session_ = GRef<SoupSession>::adopt(soup_session_new());
    cancellable_ = GRef<GCancellable>::adopt(g_cancellable_new());
    soup_session_send_and_read_async(session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                                     &DiscordSignIn::on_exchanged, this);
}

void DiscordSignIn::on_exchanged(GObject* session, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(session), result, &error);
    // Tested before data is used, since after a cancellation it points to a destroyed sign-in.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // The sign-in was abandoned and is gone.
        g_clear_error(&error);
        if (bytes != nullptr) g_bytes_unref(bytes);
        return;
    }
    auto* self = static_cast<DiscordSignIn*>(data);
    std::optional<std::string> token;
    // A token counts only from a 200 reply whose body is a JSON object with a non-empty string
    // under "token"; anything else leaves it empty.
    if (bytes != nullptr && soup_message_get_status(self->message_.get()) == SOUP_STATUS_OK) {
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto reply = parse_json_strict(std::string_view(text == nullptr ? "" : text, size));
        if (reply && reply->is_object() && reply->contains("token") && (*reply)["token"].is_string()) {
            std::string value = (*reply)["token"].get<std::string>();
            if (!value.empty()) token = std::move(value);
        }
    }
    if (error != nullptr) {
        std::fprintf(stderr, "quom: the Discord sign-in could not reach the Service: %s\n", error->message);
    } else if (!token) {
        std::fprintf(stderr, "quom: the Service refused the Discord sign-in (HTTP %u)\n",
                     soup_message_get_status(self->message_.get()));
    }
    g_clear_error(&error);
    if (bytes != nullptr) g_bytes_unref(bytes);
    Finished finished = std::move(self->finished_);
    finished(std::move(token));  // may destroy the sign-in
}

}  // namespace quom::shell
