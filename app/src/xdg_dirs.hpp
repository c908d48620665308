#pragma once

// Where QUOM keeps its files on a desktop that follows the XDG base directory rules.

#include "quom/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quom::shell {

inline constexpr std::string_view kAppIdentifier = "com.tarnbridge.quom";
inline constexpr std::string_view kClipsSubfolder = "QUOM";

// Reads one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup process_environment();

// $XDG_CONFIG_HOME/com.tarnbridge.quom, or HOME/.config/com.tarnbridge.quom when the
// variable is unset, empty or not an absolute path (as the XDG rules ask).
std::filesystem::path config_directory(const EnvLookup& env, const std::filesystem::path& home);

// The music folder: $XDG_MUSIC_DIR, else the user-dirs entry, else HOME/Music.
// Fails when none of them gives an absolute path.
Result<std::filesystem::path> music_directory(const EnvLookup& env, const std::filesystem::path& home,
                                              const std::optional<std::string>& user_dirs_music);

// The default clips folder: the music folder + "QUOM".
Result<std::filesystem::path> default_clips_folder(const EnvLookup& env, const std::filesystem::path& home,
                                                   const std::optional<std::string>& user_dirs_music);

// The folder of the single-instance lock and socket: $XDG_RUNTIME_DIR when it is an
// absolute path, else `fallback` (a folder of this user's own).
std::filesystem::path runtime_directory(const EnvLookup& env, const std::filesystem::path& fallback);

}  // namespace quom::shell
