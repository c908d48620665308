#pragma once

#include "quom/result.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quom {

// The operating system's message for a failure, with its code: "No such file or directory (os error 2)".
std::string system_error_text(const std::error_code& error);

// A path as UTF-8 text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Whether a finished file must reach the disk before it takes its name. Synced files
// survive a power cut whole once written; unsynced ones only survive a crash of the program.
enum class Durability { Synced, Unsynced };

// Fills a file being written; false when a write failed (errno tells why).
using FileFiller = std::function<bool(std::FILE*)>;

// Writes a file whole or not at all. The bytes go to a hidden temporary file in the same
// folder (".name.tmp-…", which no listing shows), which is flushed, synced when asked,
// and renamed over `path`; a synced write then syncs the folder, so the new name lasts
// too. On any failure the temporary file is removed and `path` keeps what it held.
Result<void> write_file_atomic(const std::filesystem::path& path, const FileFiller& fill,
                               Durability durability = Durability::Synced);
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes,
                               Durability durability = Durability::Synced);
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               Durability durability = Durability::Synced);

// Brings a folder's entries (files created, renamed or removed in it) to the disk.
Result<void> sync_folder(const std::filesystem::path& folder);

// True for the name of a temporary file `write_file_atomic` makes for a file named
// `target` (also the visible "target.tmp-…" form older versions left behind).
bool is_temporary_name_of(std::string_view name, std::string_view target);
// True for any temporary file name of ours, whatever file it was for.
bool is_temporary_name(std::string_view name);

// Removes the temporary files a crash left in `folder` (not below it); returns their paths.
std::vector<std::filesystem::path> remove_temporary_files(const std::filesystem::path& folder);

}  // namespace quom
