#pragma once

// The Service token in the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret, one item per Service URL. Where no Secret Service answers, the token goes to
// an owner-only file instead, and the log says so once (never the token itself).
//
// libsecret's calls run on the store's own thread, "keyring", started at the first call.
// A caller (any thread but the window thread) waits for an answer no longer than its
// patience: a Secret Service that is hung, slow to start, or waiting on a prompt the user
// has not answered yet counts as one that does not answer. Its call is left running (a
// prompt stays open for the user; cancelling one can bring gnome-keyring down), and the
// store keeps to the file until the keyring answers again; a token the keyring takes late
// leaves the file. When the desktop has no default keyring, storing asks the user to
// create one; a refusal is remembered in `state_file`, and the question is not asked again.

#include "quom/platform.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quom::linux_platform {

struct TokenStorePaths {
    std::filesystem::path fallback_file;  // written only while no Secret Service answers
    std::filesystem::path state_file;     // what the user answered when asked to create a keyring
};

class SecretTokenStore final : public TokenStore {
public:
    // The files' folders are created owner-only when needed.
    SecretTokenStore(std::string service_url, TokenStorePaths paths,
                     std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~SecretTokenStore() override;
    SecretTokenStore(const SecretTokenStore&) = delete;
    SecretTokenStore& operator=(const SecretTokenStore&) = delete;

    Result<std::optional<std::string>> read_token() override;
    Result<void> store_token(std::string_view token) override;
    Result<void> forget_token() override;
    // Calls waiting on the Secret Service return at once and use the file, now and later.
    // Any thread.
    void stop_waiting();

private:
    struct Call;  // one call on the keyring thread and its answer
    struct Answer {
        bool ok = false;  // false also when the keyring did not answer in time
        std::optional<std::string> value;
        std::string why;  // of a failure, for the log
    };

    // Runs `start(call)` on the keyring thread and waits for its answer.
    Answer ask_keyring(const std::shared_ptr<Call>& call, void (*start)(std::shared_ptr<Call>));
    // Notes, once per run, that the token lives in the file.
    void note_fallback(const std::string& why);
    bool create_keyring_declined();
    void remember_create_keyring_declined();
    // The file's copy of `token` goes, now that the keyring holds it.
    Result<void> drop_file_copy(const std::string& token);

    const std::string service_url_;
    const TokenStorePaths paths_;
    const std::chrono::milliseconds patience_;
    std::mutex file_lock_;  // guards a read-change-write of the fallback and state files
    std::atomic<bool> fallback_noted_{false};
    // A call ran out of patience and has not answered yet: keep to the file meanwhile.
    std::atomic<bool> keyring_silent_{false};

    std::mutex answers_lock_;  // guards every Call's answer and stopping_
    std::condition_variable answered_;
    bool stopping_ = false;

    std::once_flag thread_started_;
    GMainContext* context_ = nullptr;  // the keyring thread's; libsecret answers there
    GMainLoop* loop_ = nullptr;
    std::thread thread_;  // "keyring": runs libsecret's calls until the store ends
};

}  // namespace quom::linux_platform
