#pragma once

// A desktop where one test program is the default app for folders and for web links: it
// writes down the arguments of every launch. Set up before anything in the process asks
// GIO for apps, as GIO reads the XDG folders once.

#include "desktop_test_support.hpp"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace quom::desktop_test {

class FakeOpener {
public:
    FakeOpener() {
        const auto& root = home_.path();
        for (const char* folder : {"data/applications", "config", "system-data", "system-config", "launches"})
            std::filesystem::create_directories(root / folder);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);

        const auto script = root / "opener.sh";
        std::ofstream(script)
            << "#!/bin/sh\n"
               "# One file per launch: the argument count, then each argument on its line.\n"
               "out=$(mktemp \""
            << (root / "launches").string()
            << "/launch.XXXXXX\")\n"
               "{ echo \"$#\"; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out.done\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(root / "data/applications/quom-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
            << " %u\nMimeType=inode/directory;x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\ninode/directory=quom-test-opener.desktop\n"
               "x-scheme-handler/http=quom-test-opener.desktop\nx-scheme-handler/https=quom-test-opener.desktop\n";
    }

    // The arguments of every finished launch, in no particular order.
    std::vector<std::vector<std::string>> launches() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "launches")) {
            if (entry.path().extension() != ".done") continue;
            std::ifstream in(entry.path());
            std::string line;
            std::getline(in, line);
            std::vector<std::string> arguments;
            while (std::getline(in, line)) arguments.push_back(line);
            all.push_back(arguments);
        }
        return all;
    }

    // Waits for the launch count to reach `count` (the opener runs as its own process).
    bool wait_for_launches(std::size_t count) const {
        return run_main_loop_until([&] { return launches().size() >= count; });
    }

    void forget_launches() const {
        for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "launches"))
            std::filesystem::remove(entry.path());
    }

private:
    TempDir home_;
};

// The local path a launch argument names: a file:// URI decoded, or the path as given.
inline std::string path_of_argument(const std::string& argument) {
    if (argument.rfind("file://", 0) != 0) return argument;
    gchar* path = g_filename_from_uri(argument.c_str(), nullptr, nullptr);
    std::string result = path ? path : "";
    g_free(path);
    return result;
}

}  // namespace quom::desktop_test
