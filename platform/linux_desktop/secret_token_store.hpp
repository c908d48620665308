#pragma once

// The Service token in the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret, one item per Service URL. Where no Secret Service answers, the token goes to
// an owner-only file instead, and the log says so once (never the token itself).
// Any thread; each call blocks until the store has answered.

#include "quom/platform.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace quom::linux_platform {

class SecretTokenStore final : public TokenStore {
public:
    // `fallback_file` is written only when the Secret Service does not answer; its
    // folder is created owner-only when needed.
    SecretTokenStore(std::string service_url, std::filesystem::path fallback_file);

    Result<std::optional<std::string>> read_token() override;
    Result<void> store_token(std::string_view token) override;
    Result<void> forget_token() override;

private:
    // Notes, once per run, that the token lives in the file.
    void note_fallback(const std::string& why);

    const std::string service_url_;
    const std::filesystem::path fallback_file_;
    std::mutex file_lock_;  // guards a read-change-write of the fallback file
    std::atomic<bool> fallback_noted_{false};
};

}  // namespace quom::linux_platform
