#pragma once

#include "quom/capture_source.hpp"
#include "quom/json.hpp"
#include "quom/level_demand.hpp"
#include "quom/platform.hpp"
#include "quom/running_threads.hpp"
#include "quom/settings.hpp"
#include "quom/update_manager.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quom {

// A registered shortcut's action, decoded from its settings entry.
struct HotkeyBinding {
    HotkeyAction action = HotkeyAction::Clip;
    uint32_t seconds = 0;  // for a clip: 0 is the whole buffer
    bool operator==(const HotkeyBinding&) const = default;
};

// The one record of everything the core knows; created at start-up, never replaced.
class App {
public:
    App(std::filesystem::path config_dir, Settings settings, Platform platform);

    const std::filesystem::path config_dir;
    const std::shared_ptr<CaptureSource> voice = std::make_shared<CaptureSource>();
    const std::shared_ptr<CaptureSource> mic = std::make_shared<CaptureSource>();
    std::atomic<uint64_t> capture_generation{0};  // a change stops the running capture threads
    // How many level readings a second the main window and `quom watch` ask for.
    LevelDemand level_demand;
    Platform platform;

    Settings settings() const;
    void replace_settings(Settings settings);
    void set_capture_setting(bool on);
    // Sets `told_no_tray`; true when it was not set before.
    bool mark_told_no_tray();
    uint32_t effective_buffer_seconds() const;
    std::filesystem::path clips_folder() const;

    std::vector<std::string> hotkey_errors() const;
    void set_hotkey_errors(std::vector<std::string> errors);

    // A copy of the binding live under a shortcut id.
    std::optional<HotkeyBinding> registered_hotkey(uint32_t id) const;
    void set_registered(std::map<uint32_t, HotkeyBinding> registered);

    // The update found by the last check, waiting for the user's "Restart to update".
    PendingUpdate pending_update;

    // Clips on the task runner and detached capture threads; shutdown and tests wait for them here.
    RunningThreads clip_threads;
    RunningThreads capture_threads;
    void wait_for_clip_threads() { clip_threads.wait_until_none(); }

    // Serialises capture restarts; guards ring_seconds.
    std::mutex restart_lock;
    uint32_t ring_seconds = 0;  // buffer length the rings were last sized for

    // Holds the settings lock for a whole pass; only hotkey registration does this.
    template <class F>
    void with_settings_locked(F&& visit) const {
        std::lock_guard lock(settings_lock_);
        visit(settings_);
    }

private:
    mutable std::mutex settings_lock_;  // guards settings_
    Settings settings_;
    mutable std::mutex hotkey_errors_lock_;  // guards hotkey_errors_
    std::vector<std::string> hotkey_errors_;
    mutable std::mutex registered_lock_;  // guards registered_
    std::map<uint32_t, HotkeyBinding> registered_;
};

// The picture of the state the pages read with get_state.
Json state_snapshot(const App& app);

}  // namespace quom
