#pragma once

#include "temp_dir.hpp"

// What the desktop tests share: running the main loop until something has happened,
// running a command line without blocking the main loop, and throw-away folders.

#include <glib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quom::desktop_test {

// Turns the default main context until `done` holds; false if it never did within a
// minute (a hung test fails instead of waiting for ever).
inline bool run_main_loop_until(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs `command` through /bin/sh on another thread while the main loop keeps turning, so
// that commands which talk to this process (a clipboard read) are answered.
inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 4096> buffer;
            size_t read = 0;
            while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), read);
            result.status = pclose(pipe);
        }
        finished = true;
    });
    run_main_loop_until([&] { return finished.load(); });
    runner.join();
    return result;
}

// Runs an X client command (xdotool, xclip, setxkbmap) as run_command does, trying again
// while the X server turns new clients away for a moment.
inline CommandResult run_x_command(const std::string& command) {
    CommandResult result;
    for (int attempt = 0; attempt < 50; ++attempt) {
        result = run_command(command + " 2>&1");
        if (result.status == 0 || result.output.find("open display") == std::string::npos) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return result;
}

using test::TempDir;

}  // namespace quom::desktop_test
