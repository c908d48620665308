#include "quom/actions.hpp"

#include "quom/capture_engine.hpp"
#include "quom/clip_capture.hpp"
#include "quom/feedback.hpp"
#include "quom/hotkeys.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quom {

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
    // The pages do not know this one: it stays as the core has it.
    next.told_no_tray = next.told_no_tray || app.settings().told_no_tray;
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

void start_clip(App& app, uint32_t seconds, ClipDone done) {
    // Counted before it is queued, so shutdown waits for a clip that was asked for.
    app.clip_threads.started();
    bool queued = app.platform.tasks.post([&app, seconds, done = std::move(done)] {
        auto saved = clip(app, seconds);
        if (done) done(saved);
        app.clip_threads.finished();
    });
    if (!queued) app.clip_threads.finished();
}

void toggle_capture_with_feedback(App& app) {
    bool was_recording = app.settings().capture;
    set_capture(app, was_recording ? Capture::Off : Capture::On);
    show_toast(app, was_recording ? ToastPayload::paused() : ToastPayload::resumed());
}

void name_clip(App& app, std::optional<std::string> id) {
    app.platform.shell.show_main();
    Json payload = id ? Json(*id) : Json(nullptr);
    app.platform.shell.emit("name-clip", payload, EventTarget::MainWindow);
}

namespace {

// A notice for the main window's Notice stack: `text`, then `bold` in bold when given.
void emit_notice(App& app, std::string_view text, std::optional<std::string> bold = std::nullopt) {
    Json payload = Json::object();
    payload["text"] = std::string(text);
    if (bold) payload["bold"] = std::move(*bold);
    payload["tone"] = "info";
    app.platform.shell.emit("notice", payload, EventTarget::MainWindow);
}

}  // namespace

void minimised_without_tray(App& app) {
    if (!app.mark_told_no_tray()) return;
    persist_settings(app);
    emit_notice(app, kMinimisedWithoutTrayNotice);
}

void folder_not_shown(App& app, const std::filesystem::path& folder) {
    emit_notice(app, kFolderNotShownNotice, path_text(folder));
}

void handle_hotkey(App& app, uint32_t shortcut_id, KeyState state) {
    if (state == KeyState::Released) return;
    auto binding = app.registered_hotkey(shortcut_id);
    if (!binding) return;
    switch (binding->action) {
        case HotkeyAction::Name: name_clip(app, std::nullopt); return;
        case HotkeyAction::Toggle: toggle_capture_with_feedback(app); return;
        case HotkeyAction::Clip: start_clip(app, binding->seconds); return;
    }
}

}  // namespace quom
