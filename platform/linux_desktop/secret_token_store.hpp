#pragma once

// The Service token in the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret, one item per Service URL. Where no Secret Service answers, the token goes to
// an owner-only file instead, and the log says so once (never the token itself).
//
// Any thread but the window thread: each call waits for the store, but never longer than
// its patience. A Secret Service that is locked behind an unanswered prompt, hung or slow
// to start counts as one that does not answer, and after the first such call this run
// keeps to the file. When the desktop has no default keyring, libsecret asks the user to
// create one; that question is asked once, and a refusal is remembered in `state_file`.

#include "quom/platform.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

namespace quom::linux_platform {

struct TokenStorePaths {
    std::filesystem::path fallback_file;  // written only while no Secret Service answers
    std::filesystem::path state_file;     // what the user answered when asked to create a keyring
};

struct TokenStorePatience {
    // A lookup, store or removal, including an unlock prompt the user leaves open.
    std::chrono::milliseconds call{std::chrono::seconds(5)};
    // The one question to create a keyring: the user types a new password twice.
    std::chrono::milliseconds create_keyring{std::chrono::seconds(60)};
};

class SecretTokenStore final : public TokenStore {
public:
    // The files' folders are created owner-only when needed.
    SecretTokenStore(std::string service_url, TokenStorePaths paths, TokenStorePatience patience = {});
    ~SecretTokenStore() override;
    SecretTokenStore(const SecretTokenStore&) = delete;
    SecretTokenStore& operator=(const SecretTokenStore&) = delete;

    Result<std::optional<std::string>> read_token() override;
    Result<void> store_token(std::string_view token) override;
    Result<void> forget_token() override;
    // Calls waiting on the Secret Service end at once and use the file, now and later.
    // Any thread.
    void stop_waiting();

private:
    // Stores in the Secret Service; false (with `why`) when the token must go to the file.
    bool store_in_keyring(const std::string& token, std::string& why);
    // Notes, once per run, that the token lives in the file.
    void note_fallback(const std::string& why);
    bool create_keyring_declined();
    void remember_create_keyring_declined();

    const std::string service_url_;
    const TokenStorePaths paths_;
    const TokenStorePatience patience_;
    GCancellable* const stopping_;             // cancelled by stop_waiting; ends every wait
    std::mutex file_lock_;                     // guards a read-change-write of the fallback and state files
    std::atomic<bool> keyring_silent_{false};  // a call ran out of patience: the file for the rest of the run
    std::atomic<bool> fallback_noted_{false};
};

}  // namespace quom::linux_platform
