#pragma once

#include "quom/app.hpp"

#include <cstdint>

namespace quom {

// Rebuilds every registration from the settings and records a message per refusal.
void register_hotkeys(App& app);

// True: every shortcut off, messages kept. False: register again.
void pause_hotkeys(App& app, bool paused);

}  // namespace quom
