#pragma once

// The operating system's calls that push written data to the disk, one file per OS.

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quom {

// Pushes an open file's bytes to the disk.
std::error_code sync_file(std::FILE* file);
// Pushes a folder's entries (names created, renamed or removed in it) to the disk.
std::error_code sync_folder_entries(const std::filesystem::path& folder);

}  // namespace quom
