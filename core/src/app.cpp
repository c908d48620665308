#include "quom/app.hpp"

#include "quom/capture_engine.hpp"
#include "quom/hotkeys.hpp"

namespace quom {

App::App(std::filesystem::path config_directory, Settings settings, Platform platform_services)
    : config_dir(std::move(config_directory)), platform(platform_services), settings_(std::move(settings)) {}

Settings App::settings() const {
    std::lock_guard lock(settings_lock_);
    return settings_;
}

void App::replace_settings(Settings settings) {
    std::lock_guard lock(settings_lock_);
    settings_ = std::move(settings);
}

void App::set_capture_setting(bool on) {
    std::lock_guard lock(settings_lock_);
    settings_.capture = on;
}

uint32_t App::effective_buffer_seconds() const {
    std::lock_guard lock(settings_lock_);
    return quom::effective_buffer_seconds(settings_.seconds);
}

std::filesystem::path App::clips_folder() const {
    std::lock_guard lock(settings_lock_);
    return settings_.folder;
}

std::vector<std::string> App::hotkey_errors() const {
    std::lock_guard lock(hotkey_errors_lock_);
    return hotkey_errors_;
}

void App::set_hotkey_errors(std::vector<std::string> errors) {
    std::lock_guard lock(hotkey_errors_lock_);
    hotkey_errors_ = std::move(errors);
}

std::optional<Hotkey> App::registered_hotkey(uint32_t id) const {
    std::lock_guard lock(registered_lock_);
    auto found = registered_.find(id);
    if (found == registered_.end()) return std::nullopt;
    return found->second;
}

void App::set_registered(std::map<uint32_t, Hotkey> registered) {
    std::lock_guard lock(registered_lock_);
    registered_ = std::move(registered);
}

static Json status_json(const SourceStatus& status) {
    Json out = Json::object();
    out["status"] = status.status;
    out["detail"] = status.detail;
    return out;
}

Json state_snapshot(const App& app) {
    // Each copy under its own lock, one after another.
    Json out = Json::object();
    out["settings"] = settings_to_json(app.settings());
    out["seconds"] = app.effective_buffer_seconds();
    out["voice"] = status_json(app.voice->status());
    out["mic"] = status_json(app.mic->status());
    out["hotkey_errors"] = app.hotkey_errors();
    return out;
}

void persist_settings(App& app) {
    // A failed write is ignored: memory keeps the values and the next write tries again.
    (void)write_settings_file(app.config_dir, app.settings());
}

void set_capture(App& app, Capture on) {
    bool recording = on == Capture::On;
    app.set_capture_setting(recording);
    persist_settings(app);
    restart_capture(app);
    app.platform.shell.set_pause_checked(!recording);
    app.platform.shell.emit("changed", nullptr, EventTarget::AllWindows);
}

Result<Json> save_settings(App& app, Settings next) {
    // The file first, and memory only once it holds the new record: a save that did not
    // reach the disk changes nothing, so what the user sees is what a restart will show.
    if (auto written = write_settings_file(app.config_dir, next); !written) {
        return Error{"Couldn't save the settings: " + written.error()};
    }
    Settings current = app.settings();
    SettingsChange change = compare_settings(current, next);
    if (change.folder_changed) {
        // Clips fail later with the reason if the folder cannot be made now.
        std::error_code ignored;
        std::filesystem::create_directories(next.folder, ignored);
        app.platform.shell.allow_folder(next.folder);
    }
    app.replace_settings(std::move(next));
    if (change.restart_needed) restart_capture(app);
    if (change.hotkeys_changed) register_hotkeys(app);
    app.platform.shell.emit("changed", nullptr, EventTarget::AllWindows);
    return state_snapshot(app);
}

}  // namespace quom
