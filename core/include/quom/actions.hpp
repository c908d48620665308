#pragma once

// What a user's action does, whichever way it arrives: a hotkey, a tray item, a verb of
// the command line or a command from a page. Each call here may restart capture,
// register hotkeys, write settings.json, take a clip and show the feedback.

#include "quom/app.hpp"
#include "quom/clip.hpp"
#include "quom/json.hpp"
#include "quom/platform.hpp"
#include "quom/result.hpp"
#include "quom/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quom {

enum class Capture { Off, On };

inline constexpr std::string_view kMinimisedWithoutTrayNotice =
    "This desktop has no tray, so QUOM was minimised instead. It keeps listening.";
inline constexpr std::string_view kFolderNotShownNotice = "No file manager answered. It's in";

// Writes the current settings to settings.json; a failed write is ignored.
void persist_settings(App& app);

// Pauses or resumes recording: setting, file, restart, tray check mark, `changed`.
void set_capture(App& app, Capture on);

// Writes a whole new record to settings.json, then applies it and returns the new
// snapshot. When the file cannot be written: "Couldn't save the settings: " + the
// system's text, and the settings in memory stay as they were.
Result<Json> save_settings(App& app, Settings next);

// Takes one clip away from the calling thread, on the platform's task runner; `done`
// (optional) is told the outcome there, after the feedback has been shown.
using ClipDone = std::function<void(const Result<Clip>&)>;
void start_clip(App& app, uint32_t seconds, ClipDone done = {});

// The pause-or-resume hotkey: flips capture and shows "paused" or "resumed".
void toggle_capture_with_feedback(App& app);

// Brings the main window forward and asks it to name a clip (nullopt: the newest).
void name_clip(App& app, std::optional<std::string> id);

// "Close to tray" on a desktop that shows no tray icon: the shell minimised the main
// window instead of hiding it, as nothing could bring a hidden one back. The first time
// ever, a notice in the main window says so; settings.json remembers that it did.
void minimised_without_tray(App& app);

// The desktop could not show `folder` (no file manager answered): a notice in the main
// window gives its path instead.
void folder_not_shown(App& app, const std::filesystem::path& folder);

// One press or release of a registered shortcut: presses dispatch on the action.
void handle_hotkey(App& app, uint32_t shortcut_id, KeyState state);

}  // namespace quom
