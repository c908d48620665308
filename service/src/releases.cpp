/*
 * Picks the update to offer a running program. It walks from the releases folder to the target and
 * arch folders, then reads each JSON manifest there and keeps the highest version above the
 * running one. A missing folder or no newer version gives the default answer, up to date.
 */
#include "releases.hpp"

#include "quom/version_order.hpp"

#include <fstream>
#include <sstream>

namespace quom::service {
namespace {

// Compares names instead of building a path, so a name such as .. or a/b matches nothing. A folder
// that cannot be opened yields no entries and so nullopt.
std::optional<std::filesystem::path> child_named(const std::filesystem::path& folder, std::string_view name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_directory(error) && entry.path().filename().string() == name) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

UpdateReply find_update(const std::filesystem::path& releases, std::string_view target, std::string_view arch,
                        std::string_view current, std::vector<std::string>* skipped) {
    auto running = parse_release_version(current);
    if (!running) return {UpdateAnswer::BadRequest, {}};
    auto target_folder = child_named(releases, target);
    if (!target_folder) return {};
    auto arch_folder = child_named(*target_folder, arch);
    if (!arch_folder) return {};

    UpdateReply best;
    std::optional<ReleaseVersion> best_version;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*arch_folder, error)) {
        if (!entry.is_regular_file(error) || entry.path().extension() != ".json") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        auto manifest = parse_json_strict(text.str());
        std::optional<ReleaseVersion> version;
        if (manifest && manifest->is_object() && manifest->contains("version") && (*manifest)["version"].is_string()) {
            version = parse_release_version((*manifest)["version"].get<std::string>());
        }
        if (!version) {
            if (skipped) skipped->push_back(entry.path().filename().string());
            continue;
        }
        // With 1.2.0 running and manifests 1.3.0, 1.1.0 and 1.4.0, this line drops 1.1.0 and the
        // next lets 1.4.0 replace 1.3.0. Of two equal versions the first one met stays, and
        // directory order is unspecified.
        if (compare_versions(*version, *running) <= 0) continue;
        if (best_version && compare_versions(*version, *best_version) <= 0) continue;
        best_version = version;
        best = {UpdateAnswer::Offer, std::move(*manifest)};
    }
    return best;
}

}  // namespace quom::service
