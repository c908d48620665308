#pragma once

// The application updater as the core drives it: it asks the update endpoint for a newer
// release, downloads and checks it, installs it and starts the new version. The Linux one
// is platform/linux/curl_updater; tests use a scripted one.

#include "quom/json.hpp"
#include "quom/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quom {

// A newer release the endpoint offers, as its manifest describes it.
struct AvailableUpdate {
    std::string version;               // as the manifest gives it
    std::optional<std::string> notes;  // the manifest's `notes` when it is text
    std::string url;                   // where the release artefact is downloaded from
    std::string signature;             // its minisign signature, as the manifest carries it
    Json manifest;                     // the whole release manifest
};

// The manifest's key for this platform's entry inside `platforms`.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

// Reads a release manifest: `version` is required, `url` and `signature` are taken from
// the top level or else from `platforms[platform_key]`. Fails with the reason.
Result<AvailableUpdate> read_release_manifest(const Json& manifest, std::string_view platform_key);

// Called with the length of every piece received and the size the server announced.
using DownloadProgress = std::function<void(uint64_t piece, std::optional<uint64_t> total)>;

class Updater {
public:
    virtual ~Updater() = default;
    // Nothing when no newer release is offered (or this copy cannot update itself);
    // fails with the reason when the endpoint cannot be asked or its reply not read.
    virtual Result<std::optional<AvailableUpdate>> check() = 0;
    // Downloads the release, checks its signature, installs it beside the running version
    // and makes it the one that starts. Any failure leaves the running version as it was.
    virtual Result<void> download_and_install(const AvailableUpdate& update, const DownloadProgress& progress) = 0;
    // Ends this process and starts the installed version in its place.
    virtual void restart() = 0;
};

}  // namespace quom
