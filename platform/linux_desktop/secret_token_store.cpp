#include "secret_token_store.hpp"

#include "glib_handles.hpp"
#include "quom/files.hpp"
#include "quom/json.hpp"
#include "quom/thread_name.hpp"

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

std::string error_text(const GErrorPtr& error) {
    return error && error->message != nullptr ? error->message : "no answer";
}

// The file that remembers the user's answer to the question to create a keyring.
constexpr const char* kCreateKeyringKey = "create_keyring";
constexpr const char* kDeclined = "declined";

}  // namespace

// One call on the keyring thread. Shared by the caller and libsecret's callbacks, since a
// call the caller stopped waiting for may still answer later.
struct SecretTokenStore::Call {
    explicit Call(SecretTokenStore* owner) : store(owner) {}

    SecretTokenStore* const store;  // outlives every callback: its destructor ends the thread
    std::string token;              // the token being stored
    bool has_default = false;       // whether a default keyring was there when storing began
    // The answer, guarded by the store's answers_lock_.
    bool done = false;
    bool abandoned = false;  // the caller stopped waiting
    bool ok = false;
    std::optional<std::string> value;
    std::string why;

    // Called on the keyring thread once; true when the caller had stopped waiting.
    bool answer(bool succeeded, std::optional<std::string> found, std::string reason) {
        bool late = false;
        {
            std::lock_guard lock(store->answers_lock_);
            done = true;
            ok = succeeded;
            value = std::move(found);
            why = std::move(reason);
            late = abandoned;
        }
        store->answered_.notify_all();
        store->keyring_silent_ = false;  // the Secret Service answers again
        return late;
    }

    using Held = std::shared_ptr<Call>;
    static Held* hold(Held call) { return new Held(std::move(call)); }
    static std::unique_ptr<Held> take(gpointer data) { return std::unique_ptr<Held>(static_cast<Held*>(data)); }

    static void start_lookup(Held call) {
        secret_password_lookup(token_schema(), nullptr, on_looked_up, hold(call), "service",
                               call->store->service_url_.c_str(), nullptr);
    }
    static void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
        auto held = take(data);
        GError* raw_error = nullptr;
        SecretPasswordPtr password(secret_password_lookup_finish(result, &raw_error));
        GErrorPtr error(raw_error);
        (*held)->answer(!error, password ? std::optional<std::string>(password.get()) : std::nullopt,
                        error_text(error));
    }

    static void start_clear(Held call) {
        secret_password_clear(token_schema(), nullptr, on_cleared, hold(call), "service",
                              call->store->service_url_.c_str(), nullptr);
    }
    static void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
        auto held = take(data);
        GError* raw_error = nullptr;
        secret_password_clear_finish(result, &raw_error);
        GErrorPtr error(raw_error);
        (*held)->answer(!error, std::nullopt, error_text(error));
    }

    // Storing first asks whether there is a default keyring: without one, storing asks
    // the user to create it.
    static void start_store(Held call) { secret_service_get(SECRET_SERVICE_NONE, nullptr, on_service, hold(call)); }
    static void on_service(GObject*, GAsyncResult* result, gpointer data) {
        auto held = take(data);
        GError* raw_error = nullptr;
        GObjectPtr<SecretService> service(secret_service_get_finish(result, &raw_error));
        GErrorPtr error(raw_error);
        if (error) {
            (*held)->answer(false, std::nullopt, error_text(error));
            return;
        }
        secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                    on_default_keyring, held.release());
    }
    static void on_default_keyring(GObject*, GAsyncResult* result, gpointer data) {
        auto held = take(data);
        Call& call = **held;
        GError* raw_error = nullptr;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(result, &raw_error));
        GErrorPtr error(raw_error);
        if (error) {
            call.answer(false, std::nullopt, error_text(error));
            return;
        }
        call.has_default = collection != nullptr;
        if (!call.has_default && call.store->create_keyring_declined()) {
            call.answer(false, std::nullopt, "there is no default keyring, and the user chose not to create one");
            return;
        }
        const std::string label = "QUOM sign-in for " + call.store->service_url_;
        secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), call.token.c_str(), nullptr,
                              on_stored, held.release(), "service", call.store->service_url_.c_str(), nullptr);
    }
    static void on_stored(GObject*, GAsyncResult* result, gpointer data) {
        auto held = take(data);
        Call& call = **held;
        GError* raw_error = nullptr;
        const bool stored = secret_password_store_finish(result, &raw_error) != FALSE;
        GErrorPtr error(raw_error);
        // The user was asked to create a keyring and did not: not again.
        if (!stored && !call.has_default) call.store->remember_create_keyring_declined();
        const bool late = call.answer(stored && !error, std::nullopt, error_text(error));
        // The keyring took the token after the caller had put it in the file.
        if (late && stored) (void)call.store->drop_file_copy(call.token);
    }
};

SecretTokenStore::SecretTokenStore(std::string service_url, TokenStorePaths paths, std::chrono::milliseconds patience)
    : service_url_(std::move(service_url)), paths_(std::move(paths)), patience_(patience) {}

SecretTokenStore::~SecretTokenStore() {
    stop_waiting();
    if (thread_.joinable()) {
        // Calls still waiting on the Secret Service are dropped with the thread.
        g_main_context_invoke(
            context_,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
}

void SecretTokenStore::stop_waiting() {
    {
        std::lock_guard lock(answers_lock_);
        stopping_ = true;
    }
    answered_.notify_all();
}

SecretTokenStore::Answer SecretTokenStore::ask_keyring(const std::shared_ptr<Call>& call,
                                                       void (*start)(std::shared_ptr<Call>)) {
    Answer answer;
    if (keyring_silent_) {
        answer.why = "it has not answered an earlier call yet";
        return answer;
    }
    {
        std::lock_guard lock(answers_lock_);
        if (stopping_) {
            answer.why = "QUOM is shutting down";
            return answer;
        }
    }
    try {
        std::call_once(thread_started_, [this] {
            if (context_ == nullptr) context_ = g_main_context_new();
            if (loop_ == nullptr) loop_ = g_main_loop_new(context_, FALSE);
            thread_ = std::thread([context = context_, loop = loop_] {
                set_current_thread_name("keyring");
                g_main_context_push_thread_default(context);
                g_main_loop_run(loop);
                g_main_context_pop_thread_default(context);
            });
        });
    } catch (const std::system_error&) {
        answer.why = "no thread to ask it from";
        return answer;
    }
    struct Posted {
        void (*start)(std::shared_ptr<Call>);
        std::shared_ptr<Call> call;
    };
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            posted->start(posted->call);
            return G_SOURCE_REMOVE;
        },
        new Posted{start, call}, +[](gpointer data) { delete static_cast<Posted*>(data); });

    std::unique_lock lock(answers_lock_);
    answered_.wait_for(lock, patience_, [&] { return call->done || stopping_; });
    if (!call->done) {
        call->abandoned = true;
        keyring_silent_ = true;
        answer.why = stopping_ ? "QUOM is shutting down" : "no answer in time";
        return answer;
    }
    answer.ok = call->ok;
    answer.value = call->value;
    answer.why = call->why;
    return answer;
}

Result<std::optional<std::string>> SecretTokenStore::read_token() {
    const Answer answer = ask_keyring(std::make_shared<Call>(this), &Call::start_lookup);
    if (answer.ok && answer.value) return answer.value;
    // A token kept in the file while the Secret Service was away still counts.
    if (!answer.ok) note_fallback(answer.why);
    std::lock_guard lock(file_lock_);
    const Json tokens = read_json_object(paths_.fallback_file);
    auto found = tokens.find(service_url_);
    if (found == tokens.end() || !found->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(found->get<std::string>());
}

Result<void> SecretTokenStore::store_token(std::string_view token) {
    auto call = std::make_shared<Call>(this);
    call->token = std::string(token);
    const Answer answer = ask_keyring(call, &Call::start_store);
    std::lock_guard lock(file_lock_);
    // The keyring holds it now: no copy stays in the file.
    if (answer.ok) return drop_file_token(paths_.fallback_file, service_url_);
    note_fallback(answer.why);
    Json tokens = read_json_object(paths_.fallback_file);
    tokens[service_url_] = call->token;
    return write_owner_only(paths_.fallback_file, tokens);
}

Result<void> SecretTokenStore::forget_token() {
    const Answer answer = ask_keyring(std::make_shared<Call>(this), &Call::start_clear);
    if (!answer.ok) note_fallback(answer.why);
    std::lock_guard lock(file_lock_);
    return drop_file_token(paths_.fallback_file, service_url_);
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

Result<void> SecretTokenStore::drop_file_copy(const std::string& token) {
    std::lock_guard lock(file_lock_);
    const Json tokens = read_json_object(paths_.fallback_file);
    auto found = tokens.find(service_url_);
    if (found == tokens.end() || *found != token) return {};
    return drop_file_token(paths_.fallback_file, service_url_);
}

}  // namespace quom::linux_platform
