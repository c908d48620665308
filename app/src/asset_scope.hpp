#pragma once

// The folders whose files the pages may load through asset://. A request names a path;
// it is served only when its real path (links and ".." resolved) lies inside the real
// path of an allowed folder.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom::shell {

class AssetScope {
public:
    // Allows `folder` and everything below it. Any thread.
    void allow(const std::filesystem::path& folder);

    // The real path of an existing file or folder inside an allowed folder; nullopt for
    // anything else (outside, missing, relative). Any thread.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

    std::vector<std::filesystem::path> allowed_folders() const;

private:
    mutable std::mutex lock_;  // guards folders_; held only to copy or append
    std::vector<std::filesystem::path> folders_;
};

// The absolute path an asset URL's path names: the percent-encoded rest after the
// leading "/" ("/%2Fhome%2Fa.wav" and "/home/a.wav" both name /home/a.wav). nullopt when
// it does not decode (a bad escape or an encoded NUL).
std::optional<std::filesystem::path> asset_path_from_url_path(std::string_view url_path);

// True when `path` is `folder` or lies below it; both must already be real paths.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace quom::shell
