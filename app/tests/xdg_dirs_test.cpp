/*
 * Checks how the config, music, clips and runtime directories are resolved from environment
 * variables and fallbacks. Each test passes a map-backed lookup in place of the process
 * environment, so results don't depend on the machine running them.
 */
#include "xdg_dirs.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quom::shell {
namespace {

EnvLookup fake_env(std::map<std::string, std::string> values) {
    // The map is captured by value because the returned lookup outlives the parameter. A missing
    // name gives nullopt while a stored "" comes back as an empty string, which lets the tests
    // tell unset from empty.
    return [values](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(XdgDirs, ConfigDirectoryFollowsXdgConfigHome) {
    EXPECT_EQ(config_directory(fake_env({{"XDG_CONFIG_HOME", "/cfg"}}), "/home/me"), "/cfg/com.tarnbridge.quom");
    EXPECT_EQ(config_directory(fake_env({}), "/home/me"), "/home/me/.config/com.tarnbridge.quom");
    // Empty or relative values do not count.
    EXPECT_EQ(config_directory(fake_env({{"XDG_CONFIG_HOME", ""}}), "/home/me"),
              "/home/me/.config/com.tarnbridge.quom");
    EXPECT_EQ(config_directory(fake_env({{"XDG_CONFIG_HOME", "cfg"}}), "/home/me"),
              "/home/me/.config/com.tarnbridge.quom");
}

// With neither variable nor user directory, an empty home yields no folder instead of a bare
// "/Music".
TEST(XdgDirs, MusicFolderPrefersTheVariableThenUserDirsThenHome) {
    EXPECT_EQ(*music_directory(fake_env({{"XDG_MUSIC_DIR", "/m"}}), "/home/me", "/u"), "/m");
    EXPECT_EQ(*music_directory(fake_env({}), "/home/me", "/u"), "/u");
    EXPECT_EQ(*music_directory(fake_env({}), "/home/me", std::nullopt), "/home/me/Music");
    EXPECT_FALSE(music_directory(fake_env({}), "", std::nullopt));
    EXPECT_EQ(*default_clips_folder(fake_env({{"XDG_MUSIC_DIR", "/m"}}), "/home/me", std::nullopt), "/m/QUOM");
}

// The fallback is returned unchanged, with no application subfolder added.
TEST(XdgDirs, RuntimeDirectoryFallsBackWhenUnset) {
    EXPECT_EQ(runtime_directory(fake_env({{"XDG_RUNTIME_DIR", "/run/user/7"}}), "/cache"), "/run/user/7");
    EXPECT_EQ(runtime_directory(fake_env({}), "/cache"), "/cache");
}

}  // namespace
}  // namespace quom::shell
