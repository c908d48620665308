/*
 * Turns a URL's path into an absolute file path and decides whether that file may be served.
 * resolve() follows the links in the request, then compares it with each allowed folder in turn.
 * The folder list is shared between threads under one mutex, and resolve() walks a copy, so no
 * disk access happens while the lock is held.
 */
#include "asset_scope.hpp"

#include "quom/percent_encoding.hpp"

#include <algorithm>
#include <system_error>

namespace quom::shell {

namespace fs = std::filesystem;

void AssetScope::allow(const fs::path& folder) {
    std::lock_guard lock(lock_);
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
}

std::vector<fs::path> AssetScope::allowed_folders() const {
    std::lock_guard lock(lock_);
    return folders_;
}

std::optional<fs::path> AssetScope::resolve(const fs::path& requested) const {
    if (!requested.is_absolute()) return std::nullopt;
    std::error_code error;
    const fs::path real = fs::canonical(requested, error);
    if (error) return std::nullopt;
    // Folders are resolved at every request: one may be created, moved or replaced by a
    // link after it was allowed.
    for (const fs::path& folder : allowed_folders()) {
        const fs::path real_folder = fs::canonical(folder, error);
        // A folder that cannot be resolved right now is skipped; the others still count.
        if (error) continue;
        if (is_inside(real, real_folder)) return real;
    }
    return std::nullopt;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    auto path_part = path.begin();
    for (auto folder_part = folder.begin(); folder_part != folder.end(); ++folder_part, ++path_part) {
        // A trailing separator shows up as an empty last element.
        if (folder_part->empty() && std::next(folder_part) == folder.end()) return true;
        // Whole elements are compared, not characters: /music/clips2 is not inside /music/clips.
        if (path_part == path.end() || *path_part != *folder_part) return false;
    }
    return true;
}

std::optional<fs::path> asset_path_from_url_path(std::string_view url_path) {
    if (url_path.starts_with('/')) url_path.remove_prefix(1);
    auto decoded = percent_decoded(url_path);
    // A decoded NUL would end the path early in system calls, which would then open another name.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    if (!decoded->starts_with('/')) decoded->insert(decoded->begin(), '/');
    return fs::path(*decoded);
}

}  // namespace quom::shell
