/*
 * Guards the state that several threads share: the settings, the hotkey errors and the registered
 * hotkeys, each behind its own lock. Readers get copies, so no caller holds a lock while it works
 * with the result. Setters replace a whole value, or one field of the settings, and write nothing
 * to disk; callers such as set_capture persist afterwards.
 */
#include "quom/app.hpp"

#include <utility>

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

// True for the first call only: exchange stores true and hands back the old value, so two threads
// cannot both win and show the notice twice.
bool App::mark_told_no_tray() {
    std::lock_guard lock(settings_lock_);
    return !std::exchange(settings_.told_no_tray, true);
}

uint32_t App::effective_buffer_seconds() const {
    std::lock_guard lock(settings_lock_);
    // Reads the field directly, since settings() would take the same lock again. The quom:: prefix
    // is needed because the member hides the free function.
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

// An id no longer in the map gives nothing, and handle_hotkey then ignores the press.
std::optional<HotkeyBinding> App::registered_hotkey(uint32_t id) const {
    std::lock_guard lock(registered_lock_);
    auto found = registered_.find(id);
    if (found == registered_.end()) return std::nullopt;
    return found->second;
}

void App::set_registered(std::map<uint32_t, HotkeyBinding> registered) {
    std::lock_guard lock(registered_lock_);
    registered_ = std::move(registered);
}

static Json status_json(const SourceStatus& status) {
    Json out = Json::object();
    out["status"] = source_state_text(status.status);
    out["detail"] = status.detail;
    return out;
}

Json state_snapshot(const App& app) {
    // Each copy under its own lock, one after another.
    Json out = Json::object();
    out["settings"] = settings_to_json(app.settings());
    // Taken under a second lock, so a save in between can make this newer than the record above.
    out["seconds"] = app.effective_buffer_seconds();
    out["voice"] = status_json(app.voice->status());
    out["mic"] = status_json(app.mic->status());
    out["hotkey_errors"] = app.hotkey_errors();
    return out;
}

}  // namespace quom
