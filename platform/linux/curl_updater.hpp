#pragma once

// The application updater on Linux. A self-updating copy lives in the user's data folder:
//
//   ROOT/versions/VERSION/bin/quom   one unpacked release per version
//   ROOT/current -> versions/VERSION the version that starts
//
// A release is a gzip-compressed tarball of that tree, signed with minisign. It is
// downloaded with libcurl, its signature checked before a single byte is unpacked,
// unpacked beside the running version and switched in by renaming a new `current` link
// over the old one. Only a copy that runs from ROOT/versions and that the user may write
// to updates itself: one the package manager installed is never offered an update.
//
// Threading: check() and download_and_install() block on the network; call them from a
// worker, without holding any lock. They share no state, so they may run at once.

#include "quom/minisign.hpp"
#include "quom/updater.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace quom::linux_platform {

struct UpdaterConfig {
    std::string endpoint;                      // the update endpoint, running version included
    std::string public_key;                    // the minisign public key (file text or its base64 line)
    std::filesystem::path install_root;        // ROOT above
    std::filesystem::path running_executable;  // the program file of this process
    std::function<void()> restart;             // ends this process and starts `current`'s program
    std::chrono::seconds connect_timeout{15};  // to reach the server
    std::chrono::seconds check_timeout{30};    // for the whole manifest request
    std::chrono::seconds stall_timeout{30};    // a download that moves no byte this long fails
};

class CurlUpdater final : public Updater {
public:
    explicit CurlUpdater(UpdaterConfig config);

    Result<std::optional<AvailableUpdate>> check() override;
    Result<void> download_and_install(const AvailableUpdate& update, const DownloadProgress& progress) override;
    void restart() override;

    // False for a copy outside ROOT/versions or whose folder the user cannot write to.
    bool updates_itself() const;

private:
    UpdaterConfig config_;
};

// Downloads `url` into the new file `into`, feeding every piece to the signature check;
// fails when the server refuses, the download breaks off or the signature does not hold.
Result<void> download_signed(const std::string& url, const MinisignKey& key, const MinisignSignature& signature,
                             const std::filesystem::path& into, const DownloadProgress& progress,
                             const UpdaterConfig& config);

// ROOT/current/bin/quom: the program a restart starts.
std::filesystem::path current_program(const std::filesystem::path& install_root);

}  // namespace quom::linux_platform
