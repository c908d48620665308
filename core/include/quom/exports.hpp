#pragma once

#include "quom/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quom {

// A request header as text: used only when every byte is a tab or visible ASCII
// (else, and when missing, empty), then percent-decoded and read as UTF-8 (invalid
// sequences replaced).
std::string header_text(std::optional<std::string_view> raw_header);

// The export file name: characters other than letters and digits of any script,
// space, "-", "_", ".", "(", ")" become "_"; trimmed; leading dots removed;
// first 100 characters; "clip" when nothing is left.
std::string clean_export_name(std::string_view decoded_name);

// Writes the body to <clip folder>/exports/<clean name>, replacing a file of that name.
// Returns the full path as text, or "bad clip id", or the system's error text.
Result<std::string> save_export(const std::filesystem::path& clips_folder, std::optional<std::string_view> clip_header,
                                std::optional<std::string_view> name_header, std::span<const std::byte> body);

}  // namespace quom
