/*
 * Carries the settings between the program's record and their JSON file. Loading runs the file's
 * text through the strict parser and a RecordReader; a failed read, unreadable JSON or a single
 * field of the wrong type gives the default settings as a whole, never a mix. Keys that are merely
 * absent keep their defaults one by one. Saving goes the other way, and compare_settings tells
 * which parts of the program a change touches.
 */
#include "quom/settings.hpp"

#include "quom/files.hpp"
#include "quom/json_reader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace quom {

namespace {

// The seconds may be left out, but keys and action may not. The action's text is not checked here:
// hotkey_action later takes an unknown word as a clip.
Result<Hotkey> hotkey_from_json(const Json& value) {
    if (!value.is_object()) return Error{"invalid type for a `hotkeys` entry: expected an object"};
    Hotkey hotkey;
    RecordReader reader(value);
    reader.required_text("keys", hotkey.keys);
    reader.required_text("action", hotkey.action);
    reader.u32("seconds", hotkey.seconds);
    if (reader.failed()) return reader.pass_error();
    return hotkey;
}

Json hotkey_to_json(const Hotkey& hotkey) {
    Json object = Json::object();
    object["keys"] = hotkey.keys;
    object["action"] = hotkey.action;
    object["seconds"] = hotkey.seconds;
    return object;
}

}  // namespace

// Zero seconds on a clip means the whole buffer; for the toggle the number plays no part.
std::vector<Hotkey> default_hotkeys() {
    return {
        Hotkey{.keys = "F8", .action = "clip", .seconds = 0},
        Hotkey{.keys = "Control+F8", .action = "clip", .seconds = 10},
        Hotkey{.keys = "Control+Shift+F8", .action = "toggle", .seconds = 0},
    };
}

HotkeyAction hotkey_action(std::string_view text) {
    if (text == "toggle") return HotkeyAction::Toggle;
    if (text == "name") return HotkeyAction::Name;
    return HotkeyAction::Clip;
}

// Settings of 0 to 4 count as 5, larger ones as they are; the stored setting itself is not
// changed.
uint32_t effective_buffer_seconds(uint32_t seconds_setting) { return std::max<uint32_t>(seconds_setting, 5); }

Result<Settings> settings_from_json(const Json& value) {
    if (!value.is_object()) return Error{"invalid type: expected a settings object"};
    Settings settings;
    RecordReader reader(value);
    reader.text("app", settings.app);
    reader.text("mic", settings.mic);
    reader.u32("seconds", settings.seconds);
    reader.boolean("capture", settings.capture);
    reader.text("folder", settings.folder);
    // An absent key keeps the default hotkeys, while an empty array replaces them with none. After
    // an earlier field has failed this is null too, so that first error is the one reported.
    if (const Json* entries = reader.array("hotkeys")) {
        std::vector<Hotkey> hotkeys;
        hotkeys.reserve(entries->size());
        for (const Json& entry : *entries) {
            auto hotkey = hotkey_from_json(entry);
            // One bad entry refuses the whole settings object, not just that hotkey.
            if (!hotkey) return hotkey.pass_error();
            hotkeys.push_back(std::move(hotkey).value());
        }
        settings.hotkeys = std::move(hotkeys);
    }
    reader.boolean("sound", settings.sound);
    reader.boolean("toast", settings.toast);
    reader.boolean("told_no_tray", settings.told_no_tray);
    // The single check for all the reads above; without it a wrong type would pass unnoticed as a
    // default.
    if (reader.failed()) return reader.pass_error();
    return settings;
}

Settings parse_settings_text(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return Settings{};
    auto settings = settings_from_json(*value);
    if (!settings) return Settings{};
    return std::move(settings).value();
}

// A first start without a file and a file that cannot be read look the same to the caller: both
// give the defaults, with no error.
Settings load_settings(const std::filesystem::path& config_dir) {
    auto text = read_whole_file(config_dir / kSettingsFileName);
    if (!text) return Settings{};
    return parse_settings_text(*text);
}

Json settings_to_json(const Settings& settings) {
    Json hotkeys = Json::array();
    for (const Hotkey& hotkey : settings.hotkeys) hotkeys.push_back(hotkey_to_json(hotkey));

    // Members in the record's own order: the file is written in this order.
    Json object = Json::object();
    object["app"] = settings.app;
    object["mic"] = settings.mic;
    object["seconds"] = settings.seconds;
    object["capture"] = settings.capture;
    object["folder"] = settings.folder;
    object["hotkeys"] = std::move(hotkeys);
    object["sound"] = settings.sound;
    object["toast"] = settings.toast;
    // Left out while false, so the key appears in the file only once the flag has been set.
    if (settings.told_no_tray) object["told_no_tray"] = true;
    return object;
}

std::string settings_file_text(const Settings& settings) { return to_pretty_text(settings_to_json(settings)); }

Result<void> write_settings_file(const std::filesystem::path& config_dir, const Settings& settings) {
    // Through a temporary file, so a crash or a full disk never leaves half a record behind.
    return write_file_atomic(config_dir / kSettingsFileName, settings_file_text(settings));
}

// The flags are independent: changing seconds from 30 to 60 sets only restart_needed. Sound, toast
// and told_no_tray set none of them. Hotkeys are compared in order, so swapping two entries counts
// as a change.
SettingsChange compare_settings(const Settings& current, const Settings& next) {
    return SettingsChange{
        .folder_changed = current.folder != next.folder,
        .restart_needed = current.app != next.app || current.mic != next.mic || current.seconds != next.seconds ||
                          current.capture != next.capture,
        .hotkeys_changed = current.hotkeys != next.hotkeys,
    };
}

}  // namespace quom
