#pragma once

// The operating system behind the core, as the shell starts it: the clock, the audio
// server, the running processes, the updater and the keeper of the sign-in token. Each
// operating system has one file that makes them, beside the one that makes the
// desktop's services (on Linux: platform/linux/shell/system_platform.cpp); the shell
// holds them by their interfaces only.

#include "quom/platform.hpp"
#include "quom/updater.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quom::shell {

struct SystemPlatformConfig {
    std::string service_url;  // the QUOM Service's base URL for this run
    // Called from the updater's worker once a new version is installed, with the program
    // to start in this process's place once it has shut down.
    std::function<void(const std::filesystem::path& program)> restart_into;
};

struct SystemPlatform {
    // The clock the audio backend's timing replies speak of: the timeline runs on it.
    std::unique_ptr<Clock> clock;
    std::unique_ptr<AudioBackend> audio;
    std::unique_ptr<ProcessList> processes;
    std::unique_ptr<Updater> updater;  // nullptr where this build cannot update itself
    // The sign-in token for the Service. Its calls may wait on the desktop's keyring,
    // never on the window thread and never for long.
    std::unique_ptr<TokenStore> tokens;
    // For shutting down: calls waiting on the keyring end at once and keep the token in
    // the fallback file, so that no task outlives the program by waiting on it.
    std::function<void()> stop_waiting_for_tokens;
};

// Called on the main thread after GTK is initialised.
SystemPlatform make_system_platform(SystemPlatformConfig config);

}  // namespace quom::shell
