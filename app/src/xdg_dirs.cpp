/*
 * Works out the folders for settings, music, clips and runtime files from an environment lookup, a
 * home path and an optional user-dirs entry. XDG variables go through one filter, so an unusable
 * value counts as unset and the next source is tried. The paths are only put together here, not
 * created or looked up on disk.
 */
#include "xdg_dirs.hpp"

#include <cstdlib>

namespace quom::shell {

namespace fs = std::filesystem;

namespace {

// A variable counts only when it holds an absolute path; relative values are ignored.
std::optional<fs::path> absolute_variable(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise. The value is
        // copied out because a later change to the environment can invalidate the pointer.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

fs::path config_directory(const EnvLookup& env, const fs::path& home) {
    fs::path base = absolute_variable(env, "XDG_CONFIG_HOME").value_or(home / ".config");
    return base / kAppIdentifier;
}

Result<fs::path> music_directory(const EnvLookup& env, const fs::path& home,
                                 const std::optional<std::string>& user_dirs_music) {
    if (auto music = absolute_variable(env, "XDG_MUSIC_DIR")) return *music;
    // The entry must arrive expanded: a text such as "$HOME/Music" is not absolute and is passed
    // over.
    if (user_dirs_music && fs::path(*user_dirs_music).is_absolute()) return fs::path(*user_dirs_music);
    if (home.is_absolute()) return home / "Music";
    return Error{"the music folder is unknown (no XDG_MUSIC_DIR, no user-dirs entry and no home folder)"};
}

Result<fs::path> default_clips_folder(const EnvLookup& env, const fs::path& home,
                                      const std::optional<std::string>& user_dirs_music) {
    auto music = music_directory(env, home, user_dirs_music);
    if (!music) return music.pass_error();
    return *music / kClipsSubfolder;
}

fs::path runtime_directory(const EnvLookup& env, const fs::path& fallback) {
    return absolute_variable(env, "XDG_RUNTIME_DIR").value_or(fallback);
}

}  // namespace quom::shell
