#pragma once

#include "quom/app.hpp"

#include <cstdint>

namespace quom {

// Rebuilds every registration from the settings and records a message per refusal.
void register_hotkeys(App& app);

// True: every shortcut off, messages kept. False: register again.
void pause_hotkeys(App& app, bool paused);

enum class KeyState { Pressed, Released };

// One press or release of a registered shortcut: presses dispatch on the action.
void handle_hotkey(App& app, uint32_t shortcut_id, KeyState state);

}  // namespace quom
