#pragma once

// Release manifests for the update endpoint, read from a releases folder laid out as
// RELEASES/TARGET/ARCH/*.json (one manifest per file, as the updater reads it).

#include "quom/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom::service {

enum class UpdateAnswer { Offer, UpToDate, BadRequest };
struct UpdateReply {
    UpdateAnswer answer = UpdateAnswer::UpToDate;
    Json manifest;
};

// The newest manifest in RELEASES/TARGET/ARCH whose `version` is newer than `current`.
// Target and arch are looked up among the folder's own entries, never joined into a path.
// Unreadable manifests are skipped (`skipped` gets their file names).
UpdateReply find_update(const std::filesystem::path& releases, std::string_view target, std::string_view arch,
                        std::string_view current, std::vector<std::string>* skipped = nullptr);

}  // namespace quom::service
