#include "quom/settings.hpp"

#include "quom/files.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace quom {

namespace {

// The first failure met while reading a record; reading stops there.
class RecordReader {
public:
    explicit RecordReader(const Json& object) : object_(object) {}

    // Absent keeps the default already in `target`; present with the wrong type fails.
    void text(std::string_view key, std::string& target) {
        const Json* value = find(key);
        if (value == nullptr) return;
        if (!value->is_string()) return fail_type(key, "a string");
        target = value->get<std::string>();
    }

    void boolean(std::string_view key, bool& target) {
        const Json* value = find(key);
        if (value == nullptr) return;
        if (!value->is_boolean()) return fail_type(key, "a boolean");
        target = value->get<bool>();
    }

    void u32(std::string_view key, uint32_t& target) {
        const Json* value = find(key);
        if (value == nullptr) return;
        auto number = json_u32(*value);
        if (!number) return fail_type(key, "an unsigned 32-bit integer");
        target = *number;
    }

    // A field the record cannot do without: absent fails too.
    void required_text(std::string_view key, std::string& target) {
        if (failed()) return;
        if (find(key) == nullptr) return fail(std::string("missing field `").append(key).append("`"));
        text(key, target);
    }

    // The array value of `key`, or nullptr when absent or already failed.
    const Json* array(std::string_view key) {
        const Json* value = find(key);
        if (value == nullptr) return nullptr;
        if (!value->is_array()) {
            fail_type(key, "an array");
            return nullptr;
        }
        return value;
    }

    bool failed() const { return error_.has_value(); }
    const std::string& error() const { return *error_; }

    void fail(std::string text) {
        if (!failed()) error_ = std::move(text);
    }

private:
    const Json* find(std::string_view key) const {
        if (failed()) return nullptr;
        auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }

    void fail_type(std::string_view key, std::string_view expected) {
        fail(std::string("invalid type for `").append(key).append("`: expected ").append(expected));
    }

    const Json& object_;
    std::optional<std::string> error_;
};

Result<Hotkey> hotkey_from_json(const Json& value) {
    if (!value.is_object()) return Error{"invalid type for a `hotkeys` entry: expected an object"};
    Hotkey hotkey;
    RecordReader reader(value);
    reader.required_text("keys", hotkey.keys);
    reader.required_text("action", hotkey.action);
    reader.u32("seconds", hotkey.seconds);
    if (reader.failed()) return Error{reader.error()};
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

std::vector<Hotkey> default_hotkeys() {
    return {
        Hotkey{.keys = "F8", .action = "clip", .seconds = 0},
        Hotkey{.keys = "Control+F8", .action = "clip", .seconds = 10},
        Hotkey{.keys = "Control+Shift+F8", .action = "toggle", .seconds = 0},
    };
}

uint32_t effective_buffer_seconds(uint32_t seconds_setting) {
    return std::max<uint32_t>(seconds_setting, 5);
}

Result<Settings> settings_from_json(const Json& value) {
    if (!value.is_object()) return Error{"invalid type: expected a settings object"};
    Settings settings;
    RecordReader reader(value);
    reader.text("app", settings.app);
    reader.text("mic", settings.mic);
    reader.u32("seconds", settings.seconds);
    reader.boolean("capture", settings.capture);
    reader.text("folder", settings.folder);
    if (const Json* entries = reader.array("hotkeys")) {
        std::vector<Hotkey> hotkeys;
        hotkeys.reserve(entries->size());
        for (const Json& entry : *entries) {
            auto hotkey = hotkey_from_json(entry);
            if (!hotkey) return Error{hotkey.error()};
            hotkeys.push_back(std::move(hotkey).value());
        }
        settings.hotkeys = std::move(hotkeys);
    }
    reader.boolean("sound", settings.sound);
    reader.boolean("toast", settings.toast);
    if (reader.failed()) return Error{reader.error()};
    return settings;
}

Settings parse_settings_text(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return Settings{};
    auto settings = settings_from_json(*value);
    if (!settings) return Settings{};
    return std::move(settings).value();
}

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
    return object;
}

std::string settings_file_text(const Settings& settings) {
    return to_pretty_text(settings_to_json(settings));
}

Result<void> write_settings_file(const std::filesystem::path& config_dir, const Settings& settings) {
    // Through a temporary file, so a crash or a full disk never leaves half a record behind.
    return write_file_atomic(config_dir / kSettingsFileName, settings_file_text(settings));
}

SettingsChange compare_settings(const Settings& current, const Settings& next) {
    return SettingsChange{
        .folder_changed = current.folder != next.folder,
        .restart_needed = current.app != next.app || current.mic != next.mic ||
                          current.seconds != next.seconds || current.capture != next.capture,
        .hotkeys_changed = current.hotkeys != next.hotkeys,
    };
}

}  // namespace quom
