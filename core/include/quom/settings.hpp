#pragma once

#include "quom/json.hpp"
#include "quom/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

// One global shortcut binding, in the user's order.
struct Hotkey {
    std::string keys;      // "Control+Shift+F8"; empty means not set
    std::string action;    // "clip", "toggle", "name"; anything else behaves as "clip"
    uint32_t seconds = 0;  // for "clip": 0 is the whole buffer

    bool operator==(const Hotkey&) const = default;
};

std::vector<Hotkey> default_hotkeys();

// What a hotkey does. The record keeps the text as the user's file has it.
enum class HotkeyAction { Clip, Toggle, Name };

// "toggle" and "name" by exact text; any other text takes a clip.
HotkeyAction hotkey_action(std::string_view text);

// The user's choices, stored whole as settings.json.
struct Settings {
    std::string app = "Discord.exe";  // voice source: an executable name, or "*desktop*"
    std::string mic;                  // mic source id; empty is the system default
    uint32_t seconds = 30;            // requested buffer length
    bool capture = true;              // recording on or paused
    std::string folder;               // clips folder; empty is replaced at start-up
    std::vector<Hotkey> hotkeys = default_hotkeys();
    bool sound = true;  // chime in the pop-up
    bool toast = true;  // show the pop-up at all
    // The main window has said once that "Close to tray" minimises it on a desktop
    // without a tray. Kept by the core, never by the pages; in the file only once true.
    bool told_no_tray = false;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The buffer length the rings are sized for: the setting, at least 5 seconds.
uint32_t effective_buffer_seconds(uint32_t seconds_setting);

// Reads a record strictly: absent fields take the defaults, unknown keys are ignored,
// a wrong type (negative or fractional seconds, capture as text) or a hotkey without
// `keys` or `action` fails with a text naming what was wrong.
Result<Settings> settings_from_json(const Json& value);

// Reads settings.json text: invalid JSON, repeated keys, trailing text or a bad
// record give the default record.
Settings parse_settings_text(std::string_view text);

// Reads `config_dir`/settings.json; never fails (missing or damaged gives the defaults).
Settings load_settings(const std::filesystem::path& config_dir);

Json settings_to_json(const Settings& settings);

// The exact file form: pretty, two-space indent, no trailing newline.
std::string settings_file_text(const Settings& settings);

// Writes `config_dir`/settings.json through a temporary file and a rename.
Result<void> write_settings_file(const std::filesystem::path& config_dir, const Settings& settings);

// What a new record changes compared with the current one.
struct SettingsChange {
    bool folder_changed = false;   // exact text comparison
    bool restart_needed = false;   // app, mic, seconds or capture differ
    bool hotkeys_changed = false;  // any difference in length, order or fields
};
SettingsChange compare_settings(const Settings& current, const Settings& next);

}  // namespace quom
