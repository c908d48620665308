#include "secret_token_store.hpp"

#include "glib_handles.hpp"
#include "quom/files.hpp"
#include "quom/json.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace quom::linux_platform {

namespace fs = std::filesystem;

namespace {

// Our own schema: the item is found by the Service URL it belongs to.
const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};  // the reserved fields stay zero
        made.name = "com.tarnbridge.quom.Token";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

struct SecretPasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using SecretPasswordPtr = std::unique_ptr<gchar, SecretPasswordFree>;

// The fallback file is a JSON object of Service URL → token; the state file a JSON object too.
Json read_json_object(const fs::path& file) {
    auto text = read_whole_file(file);
    if (!text) return Json::object();
    auto parsed = parse_json_strict(*text);
    if (!parsed || !parsed->is_object()) return Json::object();
    return *parsed;
}

Result<void> write_owner_only(const fs::path& file, const Json& tokens) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return Error{system_error_text(error)};
    ::chmod(file.parent_path().c_str(), 0700);
    const std::string text = tokens.dump(2) + "\n";
    return write_file_atomic(file, [&](std::FILE* out) {
        // Owner-only before the first byte is written.
        if (::fchmod(::fileno(out), 0600) != 0) return false;
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    });
}

// Takes this Service's token out of the file; the file goes when nothing is left in it.
Result<void> drop_file_token(const fs::path& file, const std::string& service_url) {
    Json tokens = read_json_object(file);
    if (tokens.erase(service_url) == 0) return {};
    if (!tokens.empty()) return write_owner_only(file, tokens);
    std::error_code error;
    fs::remove(file, error);
    if (error) return Error{system_error_text(error)};
    return {};
}

// One wait on the Secret Service. libsecret's asynchronous calls run on a main context
// of the calling thread's own, under one deadline (the "keyring-patience" timeout source on
// that context) and the store's stopping switch. Either cancels the call, and libsecret
// then ends it at once, dismissing any prompt it had shown.
class KeyringWait {
public:
    KeyringWait(GCancellable* stopping, std::chrono::milliseconds patience)
        : stopping_(stopping), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
        deadline_ = g_timeout_source_new(static_cast<guint>(patience.count()));
        g_source_set_name(deadline_, "keyring-patience");
        g_source_set_callback(deadline_, on_deadline, this, nullptr);
        g_source_attach(deadline_, context_);
        // Runs at once when the store has already stopped waiting.
        stop_handler_ = g_cancellable_connect(stopping_, G_CALLBACK(on_stopping), cancellable_, nullptr);
    }

    ~KeyringWait() {
        g_cancellable_disconnect(stopping_, stop_handler_);
        g_source_destroy(deadline_);
        g_source_unref(deadline_);
        result_.reset();
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
    }

    KeyringWait(const KeyringWait&) = delete;
    KeyringWait& operator=(const KeyringWait&) = delete;

    // Starts one call with `start(cancellable, callback, user_data)` and runs the context
    // until it has answered; the result stays valid until the next call.
    template <class Start>
    GAsyncResult* run(Start start) {
        result_.reset();
        start(cancellable_, &KeyringWait::on_done, this);
        while (!result_) g_main_context_iteration(context_, TRUE);
        return result_.get();
    }

    // Why a failed call failed, in words for the log.
    std::string why(const GErrorPtr& error) const {
        if (stopped()) return "QUOM is shutting down";
        if (ran_out_) return "no answer in time";
        return error && error->message != nullptr ? error->message : "no answer";
    }

    bool ran_out() const { return ran_out_; }
    bool stopped() const { return g_cancellable_is_cancelled(stopping_) != FALSE; }

private:
    static void on_done(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<KeyringWait*>(self)->result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
    }
    static gboolean on_deadline(gpointer self) {
        auto* wait = static_cast<KeyringWait*>(self);
        wait->ran_out_ = true;
        g_cancellable_cancel(wait->cancellable_);
        return G_SOURCE_REMOVE;
    }
    static void on_stopping(GCancellable*, gpointer cancellable) { g_cancellable_cancel(G_CANCELLABLE(cancellable)); }

    GCancellable* const stopping_;
    GMainContext* const context_;
    GCancellable* const cancellable_;
    GSource* deadline_ = nullptr;
    gulong stop_handler_ = 0;
    bool ran_out_ = false;
    GObjectPtr<GAsyncResult> result_;
};

// The file that remembers the user's answer to the question to create a keyring.
constexpr const char* kCreateKeyringKey = "create_keyring";
constexpr const char* kDeclined = "declined";

}  // namespace

SecretTokenStore::SecretTokenStore(std::string service_url, TokenStorePaths paths, TokenStorePatience patience)
    : service_url_(std::move(service_url)),
      paths_(std::move(paths)),
      patience_(patience),
      stopping_(g_cancellable_new()) {}

SecretTokenStore::~SecretTokenStore() { g_object_unref(stopping_); }

void SecretTokenStore::stop_waiting() {
    keyring_silent_ = true;
    g_cancellable_cancel(stopping_);
}

void SecretTokenStore::note_fallback(const std::string& why) {
    if (fallback_noted_.exchange(true)) return;
    std::fprintf(stderr, "quom: no Secret Service answered (%s); the sign-in is kept in the owner-only file %s\n",
                 why.c_str(), path_text(paths_.fallback_file).c_str());
}

bool SecretTokenStore::create_keyring_declined() {
    std::lock_guard lock(file_lock_);
    const Json state = read_json_object(paths_.state_file);
    auto found = state.find(kCreateKeyringKey);
    return found != state.end() && *found == kDeclined;
}

void SecretTokenStore::remember_create_keyring_declined() {
    std::lock_guard lock(file_lock_);
    Json state = read_json_object(paths_.state_file);
    state[kCreateKeyringKey] = kDeclined;
    // Losing this only means that the question comes once more.
    if (auto written = write_owner_only(paths_.state_file, state); !written) {
        std::fprintf(stderr, "quom: cannot write %s: %s\n", path_text(paths_.state_file).c_str(),
                     written.error().c_str());
    }
}

Result<std::optional<std::string>> SecretTokenStore::read_token() {
    if (!keyring_silent_) {
        KeyringWait wait(stopping_, patience_.call);
        GAsyncResult* result = wait.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_lookup(token_schema(), cancellable, done, data, "service", service_url_.c_str(), nullptr);
        });
        GError* raw_error = nullptr;
        SecretPasswordPtr password(secret_password_lookup_finish(result, &raw_error));
        GErrorPtr error(raw_error);
        if (wait.ran_out()) keyring_silent_ = true;
        if (!error) {
            if (password) return std::optional<std::string>(password.get());
            // A token kept in the file while the Secret Service was away still counts.
        } else {
            note_fallback(wait.why(error));
        }
    }
    std::lock_guard lock(file_lock_);
    const Json tokens = read_json_object(paths_.fallback_file);
    auto found = tokens.find(service_url_);
    if (found == tokens.end() || !found->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(found->get<std::string>());
}

bool SecretTokenStore::store_in_keyring(const std::string& token, std::string& why) {
    if (keyring_silent_) {
        why = "it did not answer earlier";
        return false;
    }
    // Is there a default keyring? Without one, storing asks the user to create it.
    bool has_default = false;
    {
        KeyringWait wait(stopping_, patience_.call);
        GAsyncResult* result = wait.run([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_get(SECRET_SERVICE_NONE, cancellable, done, data);
        });
        GError* raw_error = nullptr;
        GObjectPtr<SecretService> service(secret_service_get_finish(result, &raw_error));
        GErrorPtr error(raw_error);
        if (!error) {
            result = wait.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                            cancellable, done, data);
            });
            GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(result, &raw_error));
            error.reset(raw_error);
            has_default = collection != nullptr;
        }
        if (wait.ran_out()) keyring_silent_ = true;
        if (error) {
            why = wait.why(error);
            return false;
        }
    }
    if (!has_default && create_keyring_declined()) {
        why = "there is no default keyring, and the user chose not to create one";
        return false;
    }

    const std::string label = "QUOM sign-in for " + service_url_;
    KeyringWait wait(stopping_, has_default ? patience_.call : patience_.create_keyring);
    GAsyncResult* result = wait.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(), cancellable,
                              done, data, "service", service_url_.c_str(), nullptr);
    });
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_finish(result, &raw_error);
    GErrorPtr error(raw_error);
    if (stored && !error) return true;
    why = wait.why(error);
    if (wait.ran_out()) keyring_silent_ = true;
    // The user was asked to create a keyring and did not: not again.
    if (!has_default && !wait.stopped()) remember_create_keyring_declined();
    return false;
}

Result<void> SecretTokenStore::store_token(std::string_view token) {
    const std::string text(token);
    std::string why;
    const bool in_keyring = store_in_keyring(text, why);
    std::lock_guard lock(file_lock_);
    // The keyring holds it now: no copy stays in the file.
    if (in_keyring) return drop_file_token(paths_.fallback_file, service_url_);
    note_fallback(why);
    Json tokens = read_json_object(paths_.fallback_file);
    tokens[service_url_] = text;
    return write_owner_only(paths_.fallback_file, tokens);
}

Result<void> SecretTokenStore::forget_token() {
    if (!keyring_silent_) {
        KeyringWait wait(stopping_, patience_.call);
        GAsyncResult* result = wait.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_clear(token_schema(), cancellable, done, data, "service", service_url_.c_str(), nullptr);
        });
        GError* raw_error = nullptr;
        secret_password_clear_finish(result, &raw_error);
        GErrorPtr error(raw_error);
        if (wait.ran_out()) keyring_silent_ = true;
        if (error) note_fallback(wait.why(error));
    }
    std::lock_guard lock(file_lock_);
    return drop_file_token(paths_.fallback_file, service_url_);
}

}  // namespace quom::linux_platform
