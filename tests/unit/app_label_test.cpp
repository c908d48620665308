/*
 * Checks how executable names and process tables become the voice apps a user can choose. Labels
 * and name matching have to treat the Windows and Linux spellings of one program as equal. On top
 * of such names, a root process is picked, its descendants are gathered, and running and playing
 * processes are joined with the known apps into one list. The inputs are small literal tables, so
 * nothing has to run on the machine.
 */
#include "quom/app_label.hpp"

#include "quom/discovery.hpp"

#include <gtest/gtest.h>

namespace quom {
namespace {

// The suffix is removed as often as it occurs, but only in all lower or all upper case:
// foo.exe.exe gives foo and FOO.EXE gives FOO, while the mixed Foo.Exe stays whole.
TEST(AppLabel, KnownAppsDesktopAndPlainNames) {
    struct Case {
        const char* exe;
        const char* label;
    };
    const Case cases[] = {
        {"*desktop*", "Desktop audio"},
        {"Discord.exe", "Discord"},
        {"discord.EXE", "Discord"},
        {"ts3client_win64.exe", "TeamSpeak 3"},
        {"ts3client_linux_amd64", "TeamSpeak 3"},
        {"element-desktop", "Element"},
        {"ms-teams.exe", "Microsoft Teams"},
        {"obs64.exe", "obs64"},
        {"foo.exe.exe", "foo"},
        {"Foo.Exe", "Foo.Exe"},
        {"FOO.EXE", "FOO"},
        {"firefox-esr", "firefox-esr"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(app_label(c.exe), c.label) << c.exe;
    EXPECT_EQ(known_apps().size(), 11U);
    EXPECT_EQ(known_apps().front().exe, "Discord.exe");
    EXPECT_EQ(known_apps().back().label, "Element");
}

// Whole names are compared, not prefixes: obs does not match obs64.exe, and DiscordCanary does not
// match Discord.exe.
TEST(ProcessMatchesApp, WindowsSpellingMatchesLinuxProcesses) {
    struct Case {
        const char* process;
        const char* setting;
        bool matches;
    };
    const Case cases[] = {
        {"Discord", "Discord.exe", true},
        {"discord", "Discord.exe", true},
        {"Discord.exe", "discord.exe", true},
        {"DiscordCanary", "Discord.exe", false},
        {"discord-canary", "DiscordCanary.exe", true},
        {"ts3client_linux_amd64", "ts3client_win64.exe", true},
        {"obs64", "obs64.exe", true},
        {"obs", "obs64.exe", false},
        {"mumble", "Mumble.EXE", true},
        {"", "Discord.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process_matches_app(c.process, c.setting), c.matches) << c.process << " ~ " << c.setting;
}

TEST(AppRootProcess, FirstMatchWhoseParentIsNotAMatch) {
    struct Case {
        std::vector<ProcessEntry> processes;
        std::optional<uint32_t> root;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"bash", 10, 1}}, std::nullopt},
        // Electron: renderer and audio service are children of the main process.
        {{{"Discord", 30, 20}, {"Discord", 20, 1}, {"Discord", 31, 20}}, 20},
        // Every match has a matching parent (a cycle in a stale snapshot): the first one.
        {{{"Discord", 5, 6}, {"Discord", 6, 5}}, 5},
        {{{"zoom", 7, 1}, {"Discord", 8, 1}}, 8},
    };
    for (const auto& c : cases) {
        auto root = app_root_process(c.processes, "Discord.exe");
        EXPECT_EQ(root ? std::optional<uint32_t>(root->pid) : std::nullopt, c.root);
    }
}

TEST(ProcessTree, RootAndEveryDescendant) {
    // Each row is name, id, parent id. The expected order 1, 2, 4, 3 goes level by level, so both
    // children of 1 come before the grandchild 3.
    std::vector<ProcessEntry> processes = {{"a", 1, 0}, {"b", 2, 1}, {"c", 3, 2}, {"d", 4, 1}, {"e", 5, 9}};
    EXPECT_EQ(process_tree(processes, 1), (std::vector<uint32_t>{1, 2, 4, 3}));
    EXPECT_EQ(process_tree(processes, 5), (std::vector<uint32_t>{5}));
}

TEST(VoiceApps, KnownAppsFirstThenPlayingExtrasSortedOnce) {
    std::vector<ProcessEntry> processes = {
        {"Discord", 100, 1}, {"Discord", 101, 100},   {"Firefox", 200, 1}, {"firefox", 201, 200},
        {"quom", 300, 1},    {"svchost.exe", 301, 1}, {"zsh", 302, 1},     {"alacritty", 303, 1},
    };
    // Discord counts as playing through its child 101, and ids 200 and 201 fold into one Firefox.
    // quom, svchost.exe and the unknown id 999 add no entry, which leaves 11 known apps plus 2
    // extras. Sorting ignores case, or Firefox would precede alacritty.
    auto apps = assemble_voice_apps(processes, {101, 201, 200, 300, 301, 303, 999});
    ASSERT_EQ(apps.size(), 13U);
    EXPECT_EQ(apps[0], (VoiceApp{"Discord.exe", "Discord", true, true, true}));
    EXPECT_EQ(apps[1], (VoiceApp{"DiscordPTB.exe", "Discord PTB", false, true, false}));
    EXPECT_EQ(apps[11], (VoiceApp{"alacritty", "alacritty", true, false, true}));
    EXPECT_EQ(apps[12], (VoiceApp{"Firefox", "Firefox", true, false, true}));
}

TEST(VoiceApps, NothingRunningStillListsTheKnownApps) {
    auto apps = assemble_voice_apps({}, {});
    ASSERT_EQ(apps.size(), 11U);
    for (const auto& app : apps) {
        EXPECT_TRUE(app.known);
        EXPECT_FALSE(app.running);
        EXPECT_FALSE(app.audio);
    }
}

}  // namespace
}  // namespace quom
