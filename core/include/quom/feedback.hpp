#pragma once

#include "quom/app.hpp"
#include "quom/toast.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quom {

// Sends `clipped` to every window and, when the pop-up is on, places and shows it.
void show_toast(App& app, const ToastPayload& payload);

// Runs one clip on its own thread; nobody waits for it.
void start_clip_thread(App& app, uint32_t seconds);

// The pause-or-resume hotkey: flips capture and shows "paused" or "resumed".
void toggle_capture_with_feedback(App& app);

// Brings the main window forward and asks it to name a clip (nullopt: the newest).
void name_clip(App& app, std::optional<std::string> id);

}  // namespace quom
