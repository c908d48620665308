#include "secret_token_store.hpp"

#include "glib_handles.hpp"
#include "quom/files.hpp"
#include "quom/json.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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

std::string error_text(const GErrorPtr& error) {
    return error && error->message != nullptr ? error->message : "no answer";
}

// The fallback file: a JSON object of Service URL → token.
Json read_file_tokens(const fs::path& file) {
    auto text = read_whole_file(file);
    if (!text) return Json::object();
    auto parsed = parse_json_strict(*text);
    if (!parsed || !parsed->is_object()) return Json::object();
    return *parsed;
}

Result<void> write_file_tokens(const fs::path& file, const Json& tokens) {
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
    Json tokens = read_file_tokens(file);
    if (tokens.erase(service_url) == 0) return {};
    if (!tokens.empty()) return write_file_tokens(file, tokens);
    std::error_code error;
    fs::remove(file, error);
    if (error) return Error{system_error_text(error)};
    return {};
}

}  // namespace

SecretTokenStore::SecretTokenStore(std::string service_url, fs::path fallback_file)
    : service_url_(std::move(service_url)), fallback_file_(std::move(fallback_file)) {}

void SecretTokenStore::note_fallback(const std::string& why) {
    if (fallback_noted_.exchange(true)) return;
    std::fprintf(stderr, "quom: no Secret Service answered (%s); the sign-in is kept in the owner-only file %s\n",
                 why.c_str(), path_text(fallback_file_).c_str());
}

Result<std::optional<std::string>> SecretTokenStore::read_token() {
    GError* raw_error = nullptr;
    SecretPasswordPtr password(
        secret_password_lookup_sync(token_schema(), nullptr, &raw_error, "service", service_url_.c_str(), nullptr));
    GErrorPtr error(raw_error);
    if (!error) {
        if (password) return std::optional<std::string>(password.get());
        // A token kept in the file while the Secret Service was away still counts.
    } else {
        note_fallback(error_text(error));
    }
    std::lock_guard lock(file_lock_);
    const Json tokens = read_file_tokens(fallback_file_);
    auto found = tokens.find(service_url_);
    if (found == tokens.end() || !found->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(found->get<std::string>());
}

Result<void> SecretTokenStore::store_token(std::string_view token) {
    const std::string text(token);
    const std::string label = "QUOM sign-in for " + service_url_;
    GError* raw_error = nullptr;
    const gboolean stored =
        secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                   &raw_error, "service", service_url_.c_str(), nullptr);
    GErrorPtr error(raw_error);
    std::lock_guard lock(file_lock_);
    // The keyring holds it now: no copy stays in the file.
    if (stored && !error) return drop_file_token(fallback_file_, service_url_);
    note_fallback(error_text(error));
    Json tokens = read_file_tokens(fallback_file_);
    tokens[service_url_] = text;
    return write_file_tokens(fallback_file_, tokens);
}

Result<void> SecretTokenStore::forget_token() {
    GError* raw_error = nullptr;
    secret_password_clear_sync(token_schema(), nullptr, &raw_error, "service", service_url_.c_str(), nullptr);
    GErrorPtr error(raw_error);
    if (error) note_fallback(error_text(error));
    std::lock_guard lock(file_lock_);
    return drop_file_token(fallback_file_, service_url_);
}

}  // namespace quom::linux_platform
