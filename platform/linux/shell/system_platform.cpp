/*
 * Assembles the services the shell runs on: clock, audio, process list, updater and token store.
 * make_system_platform fills one struct from the configuration in a single pass and hands its
 * ownership to the caller. The order matters where the service URL is used, since the updater
 * reads it before the token store takes it over.
 */
#include "system_platform.hpp"

#include "curl_updater.hpp"
#include "proc_process_list.hpp"
#include "pulse_audio_backend.hpp"
#include "quom/system_clock.hpp"
#include "quom/version.hpp"
#include "secret_token_store.hpp"
#include "self_update.hpp"
#include "xdg_dirs.hpp"

#include <glib.h>

#include <system_error>
#include <utility>

namespace quom::shell {

namespace fs = std::filesystem;

namespace {

fs::path user_data_folder() { return fs::path(g_get_user_data_dir()) / std::string(kAppIdentifier); }

std::unique_ptr<Updater> make_updater(const SystemPlatformConfig& config) {
    linux_platform::UpdaterConfig updater;
    updater.endpoint = update_endpoint(config.service_url, kVersion);
    updater.public_key = std::string(update_public_key());
    updater.install_root = self_update_root(g_get_user_data_dir());
    std::error_code error;
    // With an error code the call does not throw on a failed read; the path is then empty.
    updater.running_executable = fs::read_symlink("/proc/self/exe", error);
    // The program path is worked out now, not at restart, and both captures are copies, so the
    // callback does not depend on the configuration or the local settings.
    updater.restart = [restart_into = config.restart_into,
                       program = linux_platform::current_program(updater.install_root)] { restart_into(program); };
    return std::make_unique<linux_platform::CurlUpdater>(std::move(updater));
}

}  // namespace

SystemPlatform make_system_platform(SystemPlatformConfig config) {
    SystemPlatform platform;
    // steady_clock is CLOCK_MONOTONIC, the clock libpulse's timing replies are brought
    // onto (pulse_capture.cpp): audio and the clock's "now" meet on one timeline.
    platform.clock = std::make_unique<SystemClock>();
    platform.audio = std::make_unique<linux_platform::PulseAudioBackend>();
    platform.processes = std::make_unique<linux_platform::ProcProcessList>();
    platform.updater = make_updater(config);

    linux_platform::TokenStorePaths paths;
    paths.fallback_file = user_data_folder() / "tokens.json";  // used only while no Secret Service answers
    paths.state_file = user_data_folder() / "keyring.json";
    auto keyring = std::make_unique<linux_platform::SecretTokenStore>(std::move(config.service_url), std::move(paths));
    // Moving the unique_ptr below leaves the store at the same address, so this plain pointer
    // holds for as long as the store lives; the callback must not run after that.
    platform.stop_waiting_for_tokens = [store = keyring.get()] { store->stop_waiting(); };
    platform.tokens = std::move(keyring);
    return platform;
}

}  // namespace quom::shell
