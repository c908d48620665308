#pragma once

// The operating system's calls for files that the standard library spells differently on
// each system: opening by a path of any characters, and pushing written data to the disk.
// One file per OS.

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quom {

// Opens a file for writing in binary, emptied; nullptr with errno set on a failure.
std::FILE* open_file_for_writing(const std::filesystem::path& path);
// Pushes an open file's bytes to the disk.
std::error_code sync_file(std::FILE* file);
// Pushes a folder's entries (names created, renamed or removed in it) to the disk.
std::error_code sync_folder_entries(const std::filesystem::path& folder);

}  // namespace quom
