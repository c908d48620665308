#pragma once

// Where this build looks for updates and whom it trusts to sign them.

#include <filesystem>
#include <string>
#include <string_view>

namespace quom::shell {

// SERVICE/api/update/linux/x86_64/VERSION.
std::string update_endpoint(std::string_view service_base_url, std::string_view running_version);

// The minisign public key releases must be signed with (CMake's QUOM_UPDATE_PUBLIC_KEY).
std::string_view update_public_key();

// The self-updating copy's folder: versions/ and the `current` link live here.
std::filesystem::path self_update_root(const std::filesystem::path& user_data_dir);

}  // namespace quom::shell
