#pragma once

#include "quom/app.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace quom {

// Rebuilds every registration from the settings and records a message per refusal.
void register_hotkeys(App& app);

// The desktop refused these registered shortcuts after register_hotkeys returned (a
// portal's answer comes later): each entry bound to one of them gets its message, naming
// the command line as the way in, and the pages hear `changed`.
void refuse_hotkeys(App& app, const std::set<uint32_t>& ids, std::string_view reason);

// What an entry does, in the Shortcuts view's words: "Clip the last 10 seconds".
std::string hotkey_description(const Hotkey& hotkey);

// True: every shortcut off, messages kept. False: register again.
void pause_hotkeys(App& app, bool paused);

}  // namespace quom
