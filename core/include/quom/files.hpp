#pragma once

#include "quom/result.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quom {

// The operating system's message for a failure, with its code: "No such file or directory (os error 2)".
std::string system_error_text(const std::error_code& error);

// A path as UTF-8 text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a file so that a crash or a full disk never leaves it damaged: the bytes
// go to a temporary file in the same folder, which is then renamed over the old one.
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes);
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text);

}  // namespace quom
