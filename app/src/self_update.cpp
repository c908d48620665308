/*
 * Joins the update address from plain strings, with no check for a doubled slash, so the base URL
 * must come without a trailing one.
 */
#include "self_update.hpp"

#include "xdg_dirs.hpp"

namespace quom::shell {

std::string update_endpoint(std::string_view service_base_url, std::string_view running_version) {
    return std::string(service_base_url) + "/api/update/linux/x86_64/" + std::string(running_version);
}

std::string_view update_public_key() { return QUOM_UPDATE_PUBLIC_KEY; }

std::filesystem::path self_update_root(const std::filesystem::path& user_data_dir) {
    return user_data_dir / kAppIdentifier;
}

}  // namespace quom::shell
