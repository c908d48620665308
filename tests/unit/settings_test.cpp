/*
 * Checks the settings record from its JSON text to its use: defaults, parsing, error messages,
 * exact file bytes, loading, writing, comparison of two records and the minimum buffer length.
 * Most groups are tables of cases: a struct holds an input and its expected result, and one
 * parameterised test runs the whole table. Expected records are built by `with`, which changes a
 * default record, so a case states just what differs from the defaults. `parse_settings_text` and
 * `load_settings` hide problems by returning defaults, while `settings_from_json` and
 * `write_settings_file` report them, so the two kinds are tested differently. Tests that touch the
 * disk work in a `TempDir` of their own and share no state.
 */
#include "quom/settings.hpp"

#include "quom/files.hpp"
#include "quom/json.hpp"

#include "system_facts.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quom {

// Readable failure messages: the record as it would stand in settings.json.
void PrintTo(const Settings& settings, std::ostream* out) { *out << settings_file_text(settings); }

namespace {

namespace fs = std::filesystem;

// The fixture directory comes from a macro that the build must define, so the tests do not depend
// on the working directory.
const fs::path kFixtures = fs::path(QUOM_FIXTURES_DIR) / "settings";

std::string fixture_bytes(const std::string& name) {
    auto bytes = read_whole_file(kFixtures / name);
    // The failure has to be recorded here because the empty string returned next is valid input
    // for the parser: it yields the default record. Without this line a missing default.json would
    // still pass the reading test. `ADD_FAILURE` is used since the fatal assertions cannot appear
    // in a function that returns a value.
    if (!bytes) ADD_FAILURE() << "fixture missing: " << name;
    return bytes.value_or("");
}

using test::TempDir;

// Puts arbitrary text on disk, including text that the settings writer would not produce. A failed
// assertion returns from this helper alone; the calling test is marked as failed but carries on.
void write_plain(const fs::path& path, std::string_view text) { ASSERT_TRUE(write_file_atomic(path, text).ok()); }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted to make comparison with
    // a fixed list reliable.
    std::sort(names.begin(), names.end());
    return names;
}

// Names each case of a table in the test output.
struct CaseName {
    // A template, so one functor serves any case struct with a `name` member. GoogleTest accepts
    // only letters, digits and underscores in these names and needs them unique within a table,
    // which is why the case names are written like `seconds_null`.
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& case_info) const {
        return case_info.param.name;
    }
};

// Starts from the defaults, applies the change and returns the result. If a default changes, the
// expected records built here follow it; `SettingsDefaults` is the test that pins the default
// values themselves.
Settings with(std::function<void(Settings&)> change) {
    Settings settings;
    change(settings);
    return settings;
}

// ---------------------------------------------------------------------------------------------
// The record's defaults.

TEST(SettingsDefaults, MatchTheDocumentedTable) {
    Settings settings;
    EXPECT_EQ(settings.app, "Discord.exe");
    EXPECT_EQ(settings.mic, "");
    EXPECT_EQ(settings.seconds, 30u);
    EXPECT_TRUE(settings.capture);
    EXPECT_EQ(settings.folder, "");
    EXPECT_TRUE(settings.sound);
    EXPECT_TRUE(settings.toast);
    // The defaults are spelled out as literals so that an accidental change fails here. The list
    // is compared with both the record's member and `default_hotkeys()`, which keeps the two from
    // drifting apart.
    std::vector<Hotkey> expected{
        {"F8", "clip", 0},
        {"Control+F8", "clip", 10},
        {"Control+Shift+F8", "toggle", 0},
    };
    EXPECT_EQ(settings.hotkeys, expected);
    EXPECT_EQ(default_hotkeys(), expected);
}

// ---------------------------------------------------------------------------------------------
// Reading settings.json text: anything wrong gives the whole default record, never a part.

struct ReadCase {
    const char* name;
    std::string text;
    Settings expected;
};

// Without a `PrintTo` in the same namespace as the type, GoogleTest would print the case as raw
// bytes.
void PrintTo(const ReadCase& read_case, std::ostream* out) { *out << read_case.name; }

// Instantiated twice below: `Damaged` holds texts that must give the defaults, `Accepted` holds
// texts whose values must survive.
class SettingsReading : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReading, GivesTheExpectedRecord) {
    EXPECT_EQ(parse_settings_text(GetParam().text), GetParam().expected);
}

// Expected result for the whole damaged table. For example, 4294967296 is one more than a 32-bit
// unsigned integer can hold, so that text gives "Discord.exe" and 30 seconds although its `app` is
// fine. The table also fixes how strict parsing is: 30.0 is refused despite being a whole number,
// and a repeated key is refused even when both values are equal or the key is unknown.
const Settings kDefaults{};

// Every damaged text also carries a good `app`, so a partial recovery would show.
INSTANTIATE_TEST_SUITE_P(
    Damaged, SettingsReading,
    testing::Values(
        ReadCase{"empty_text", "", kDefaults}, ReadCase{"white_space_only", " \n\t", kDefaults},
        ReadCase{"not_json", "app = Mumble.exe", kDefaults},
        ReadCase{"cut_short", R"({"app": "Mumble.exe", "seconds": 60)", kDefaults},
        ReadCase{"top_level_array", R"([{"app": "Mumble.exe"}])", kDefaults},
        ReadCase{"top_level_null", "null", kDefaults}, ReadCase{"top_level_text", R"("Mumble.exe")", kDefaults},
        ReadCase{"negative_seconds", R"({"app": "Mumble.exe", "seconds": -1})", kDefaults},
        ReadCase{"whole_float_seconds", R"({"app": "Mumble.exe", "seconds": 30.0})", kDefaults},
        ReadCase{"fractional_seconds", R"({"app": "Mumble.exe", "seconds": 1.5})", kDefaults},
        ReadCase{"exponent_seconds", R"({"app": "Mumble.exe", "seconds": 1e2})", kDefaults},
        ReadCase{"seconds_above_u32", R"({"app": "Mumble.exe", "seconds": 4294967296})", kDefaults},
        ReadCase{"seconds_far_above_u64", R"({"app": "Mumble.exe", "seconds": 99999999999999999999999})", kDefaults},
        ReadCase{"seconds_as_text", R"({"app": "Mumble.exe", "seconds": "60"})", kDefaults},
        ReadCase{"seconds_null", R"({"app": "Mumble.exe", "seconds": null})", kDefaults},
        ReadCase{"capture_as_text", R"({"app": "Mumble.exe", "capture": "false"})", kDefaults},
        ReadCase{"capture_as_number", R"({"app": "Mumble.exe", "capture": 0})", kDefaults},
        ReadCase{"sound_null", R"({"app": "Mumble.exe", "sound": null})", kDefaults},
        ReadCase{"toast_as_text", R"({"app": "Mumble.exe", "toast": "yes"})", kDefaults},
        ReadCase{"app_as_number", R"({"mic": "x", "app": 7})", kDefaults},
        ReadCase{"mic_null", R"({"app": "Mumble.exe", "mic": null})", kDefaults},
        ReadCase{"folder_as_array", R"({"app": "Mumble.exe", "folder": ["C:\\"]})", kDefaults},
        ReadCase{"hotkeys_as_object", R"({"app": "Mumble.exe", "hotkeys": {}})", kDefaults},
        ReadCase{"hotkeys_null", R"({"app": "Mumble.exe", "hotkeys": null})", kDefaults},
        ReadCase{"hotkey_entry_as_text", R"({"app": "Mumble.exe", "hotkeys": ["F8"]})", kDefaults},
        ReadCase{"hotkey_without_keys", R"({"app": "Mumble.exe", "hotkeys": [{"action": "clip", "seconds": 0}]})",
                 kDefaults},
        ReadCase{"hotkey_without_action", R"({"app": "Mumble.exe", "hotkeys": [{"keys": "F9", "seconds": 5}]})",
                 kDefaults},
        ReadCase{"second_hotkey_without_action",
                 R"({"app": "Mumble.exe", "hotkeys": [{"keys": "F9", "action": "clip"}, {"keys": "F10"}]})", kDefaults},
        ReadCase{"hotkey_keys_null", R"({"app": "Mumble.exe", "hotkeys": [{"keys": null, "action": "clip"}]})",
                 kDefaults},
        ReadCase{"hotkey_action_as_number", R"({"app": "Mumble.exe", "hotkeys": [{"keys": "F9", "action": 1}]})",
                 kDefaults},
        ReadCase{"hotkey_negative_seconds",
                 R"({"app": "Mumble.exe", "hotkeys": [{"keys": "F9", "action": "clip", "seconds": -5}]})", kDefaults},
        ReadCase{"hotkey_fractional_seconds",
                 R"({"app": "Mumble.exe", "hotkeys": [{"keys": "F9", "action": "clip", "seconds": 5.5}]})", kDefaults},
        ReadCase{"repeated_key_at_top", R"({"app": "Mumble.exe", "seconds": 60, "seconds": 60})", kDefaults},
        ReadCase{"repeated_key_in_hotkey",
                 R"({"app": "Mumble.exe", "hotkeys": [{"keys": "F9", "keys": "F9", "action": "clip"}]})", kDefaults},
        ReadCase{"repeated_unknown_key", R"({"app": "Mumble.exe", "extra": 1, "extra": 2})", kDefaults},
        ReadCase{"trailing_text", R"({"app": "Mumble.exe"} x)", kDefaults},
        ReadCase{"trailing_comma", R"({"app": "Mumble.exe",})", kDefaults},
        ReadCase{"second_document", R"({"app": "Mumble.exe"}{})", kDefaults},
        ReadCase{"invalid_utf8_in_text", "{\"app\": \"Mumble\xff.exe\"}", kDefaults}),
    CaseName{});

// These cases mark where strictness ends. Unknown keys are skipped, absent keys take their
// defaults, and values of the right type are kept without judging their meaning. So `seconds` 0
// stays 0 here; raising it to a usable length is the job of `effective_buffer_seconds`. An empty
// `hotkeys` array likewise stays empty instead of bringing back the three default entries.
INSTANTIATE_TEST_SUITE_P(
    Accepted, SettingsReading,
    testing::Values(
        ReadCase{"empty_object", "{}", kDefaults},
        ReadCase{"only_seconds_60", R"({"seconds": 60})", with([](Settings& s) { s.seconds = 60; })},
        ReadCase{"only_toast_false", R"({"toast": false})", with([](Settings& s) { s.toast = false; })},
        ReadCase{"trailing_white_space", "{\"seconds\": 60}\r\n \t\n", with([](Settings& s) { s.seconds = 60; })},
        ReadCase{"seconds_zero_kept", R"({"seconds": 0})", with([](Settings& s) { s.seconds = 0; })},
        ReadCase{"seconds_u32_max", R"({"seconds": 4294967295})",
                 with([](Settings& s) { s.seconds = std::numeric_limits<uint32_t>::max(); })},
        ReadCase{"unknown_keys_ignored", R"({"theme": "dark", "seconds": 15, "nested": {"a": [1, 2]}})",
                 with([](Settings& s) { s.seconds = 15; })},
        ReadCase{"empty_hotkeys_kept", R"({"hotkeys": []})", with([](Settings& s) { s.hotkeys.clear(); })},
        ReadCase{"hotkey_without_seconds_gets_zero", R"({"hotkeys": [{"keys": "F9", "action": "clip"}]})",
                 with([](Settings& s) {
                     // A given array replaces the default hotkeys instead of adding to them, and
                     // an entry without `seconds` gets 0. `keys` and `action` have no such
                     // fallback; leaving out either one is an error.
                     s.hotkeys = {{"F9", "clip", 0}};
                 })},
        ReadCase{"hotkey_unknown_keys_ignored",
                 R"({"hotkeys": [{"keys": "F9", "action": "name", "seconds": 7, "label": "x"}]})",
                 with([](Settings& s) {
                     s.hotkeys = {{"F9", "name", 7}};
                 })},
        ReadCase{"hotkey_empty_keys_and_unknown_action_kept", R"({"hotkeys": [{"keys": "", "action": "dance"}]})",
                 with([](Settings& s) {
                     // The reader checks types, not meaning: empty keys and an unknown action pass
                     // through unchanged, so code that uses a hotkey cannot assume that either is
                     // valid.
                     s.hotkeys = {{"", "dance", 0}};
                 })},
        ReadCase{"same_key_in_different_objects", R"({"seconds": 20, "hotkeys": [{"keys": "F1", "action": "clip",
                 "seconds": 1}, {"keys": "F2", "action": "clip", "seconds": 2}]})",
                 with([](Settings& s) {
                     s.seconds = 20;
                     // `seconds` occurs three times in this text but once per object. Repeated
                     // keys are therefore judged within a single object, not across the document.
                     s.hotkeys = {{"F1", "clip", 1}, {"F2", "clip", 2}};
                 })},
        ReadCase{"any_member_order",
                 R"({"toast": false, "hotkeys": [{"seconds": 3, "action": "clip", "keys": "F1"}], "app": "*desktop*"})",
                 with([](Settings& s) {
                     s.toast = false;
                     s.app = "*desktop*";
                     s.hotkeys = {{"F1", "clip", 3}};
                 })},
        ReadCase{"escaped_text", R"({"folder": "C:\\Clips \u00e9\"q\"\t"})",
                 with([](Settings& s) { s.folder = "C:\\Clips \xc3\xa9\"q\"\t"; })}),
    CaseName{});

// ---------------------------------------------------------------------------------------------
// Reading a JSON value (the save_settings argument): the error names what was wrong.

struct ErrorCase {
    const char* name;
    std::string json;
    std::string error;
};

void PrintTo(const ErrorCase& error_case, std::ostream* out) { *out << error_case.name; }

class SettingsFromJsonErrors : public testing::TestWithParam<ErrorCase> {};

// Works in two stages. The text must first pass the strict JSON parser, so the error compared
// afterwards comes from reading the record and not from bad syntax. The whole message is compared,
// so rewording one in the reader means updating this table.
TEST_P(SettingsFromJsonErrors, NamesTheProblem) {
    auto value = parse_json_strict(GetParam().json);
    ASSERT_TRUE(value.has_value()) << GetParam().json;
    auto settings = settings_from_json(*value);
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.error(), GetParam().error);
}

// Shared by the top-level `seconds` and the one inside a hotkey entry, so the message does not
// tell which of the two was wrong.
const std::string kSecondsError = "invalid type for `seconds`: expected an unsigned 32-bit integer";

// A null value counts as a wrong type, not as an absent field: `"keys": null` reports an invalid
// type, while leaving `keys` out reports a missing field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFromJsonErrors,
    testing::Values(
        ErrorCase{"not_an_object", "[]", "invalid type: expected a settings object"},
        ErrorCase{"null", "null", "invalid type: expected a settings object"},
        ErrorCase{"negative_seconds", R"({"seconds": -1})", kSecondsError},
        ErrorCase{"whole_float_seconds", R"({"seconds": 30.0})", kSecondsError},
        ErrorCase{"fractional_seconds", R"({"seconds": 1.5})", kSecondsError},
        ErrorCase{"seconds_above_u32", R"({"seconds": 4294967296})", kSecondsError},
        ErrorCase{"seconds_null", R"({"seconds": null})", kSecondsError},
        ErrorCase{"app_number", R"({"app": 1})", "invalid type for `app`: expected a string"},
        ErrorCase{"mic_null", R"({"mic": null})", "invalid type for `mic`: expected a string"},
        ErrorCase{"folder_bool", R"({"folder": true})", "invalid type for `folder`: expected a string"},
        ErrorCase{"capture_text", R"({"capture": "true"})", "invalid type for `capture`: expected a boolean"},
        ErrorCase{"sound_number", R"({"sound": 1})", "invalid type for `sound`: expected a boolean"},
        ErrorCase{"toast_null", R"({"toast": null})", "invalid type for `toast`: expected a boolean"},
        ErrorCase{"hotkeys_object", R"({"hotkeys": {"keys": "F8"}})", "invalid type for `hotkeys`: expected an array"},
        ErrorCase{"hotkey_entry_text", R"({"hotkeys": ["F8"]})",
                  "invalid type for a `hotkeys` entry: expected an object"},
        ErrorCase{"hotkey_without_keys", R"({"hotkeys": [{"action": "clip"}]})", "missing field `keys`"},
        ErrorCase{"hotkey_without_action", R"({"hotkeys": [{"keys": "F8"}]})", "missing field `action`"},
        ErrorCase{"hotkey_keys_null", R"({"hotkeys": [{"keys": null, "action": "clip"}]})",
                  "invalid type for `keys`: expected a string"},
        ErrorCase{"hotkey_action_bool", R"({"hotkeys": [{"keys": "F8", "action": false}]})",
                  "invalid type for `action`: expected a string"},
        ErrorCase{"hotkey_seconds_negative", R"({"hotkeys": [{"keys": "F8", "action": "clip", "seconds": -2}]})",
                  kSecondsError},
        // The first problem in field order is the one reported.
        ErrorCase{"first_problem_wins", R"({"toast": 1, "seconds": -1})", kSecondsError}),
    CaseName{});

// `settings_from_json` takes just the JSON value and knows nothing of the current record, so it
// cannot merge. A caller that wants to change one field must send the full record, or the others
// go back to their defaults.
TEST(SettingsFromJson, AbsentFieldsTakeTheTableDefaultsNotAnyEarlierValue) {
    auto settings = settings_from_json(Json{{"toast", false}});
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(*settings, with([](Settings& s) { s.toast = false; }));
}

// ---------------------------------------------------------------------------------------------
// The exact file form, checked against files written by hand.

struct FixtureCase {
    const char* file;
    Settings record;
};

void PrintTo(const FixtureCase& fixture, std::ostream* out) { *out << fixture.file; }

// Three tests run over the same fixtures: record to text, text to record, and a full trip through
// the disk. Testing both directions against a separate file catches a writer and reader that agree
// with each other but have both left the agreed format.
class SettingsFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(SettingsFixtures, FileTextMatchesTheFixtureByteForByte) {
    EXPECT_EQ(settings_file_text(GetParam().record), fixture_bytes(GetParam().file));
}

TEST_P(SettingsFixtures, ReadingTheFixtureGivesTheRecord) {
    EXPECT_EQ(parse_settings_text(fixture_bytes(GetParam().file)), GetParam().record);
}

TEST_P(SettingsFixtures, WrittenFileMatchesTheFixtureAndLoadsBack) {
    TempDir dir;
    ASSERT_TRUE(write_settings_file(dir.path(), GetParam().record).ok());
    // The file is compared as raw bytes before it is loaded, because `load_settings` turns a bad
    // file into defaults and could hide a write error in the default.json case.
    EXPECT_EQ(read_whole_file(dir.path() / "settings.json"), fixture_bytes(GetParam().file));
    EXPECT_EQ(load_settings(dir.path()), GetParam().record);
    // Only the file itself is left behind, no temporary.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFixtures,
    testing::Values(FixtureCase{"default.json", Settings{}},
                    FixtureCase{
                        "empty_hotkeys.json", with([](Settings& s) {
                            s.app = "*desktop*";
                            s.mic = "{0.0.1.00000000}.{8f2c1d3e-5a6b-4c7d-9e0f-1a2b3c4d5e6f}";
                            s.seconds = 120;
                            s.capture = false;
                            // The non-ASCII characters are written as UTF-8 byte escapes, so the
                            // test does not depend on the encoding the compiler assumes for the
                            // source. The fixture must hold the same characters unescaped or
                            // escaped exactly as the writer does, since the comparison is by
                            // bytes.
                            s.folder = "C:\\Users\\Zo\xc3\xab\\Music\\QUOM \xe2\x80\x94 Clips \xe9\x9f\xb3\xe5\xa3\xb0";
                            s.hotkeys.clear();
                            s.sound = false;
                        })},
                    FixtureCase{"one_hotkey.json", with([](Settings& s) {
                                    s.app = "TeamSpeak.exe";
                                    s.seconds = 3;
                                    s.folder = "/home/ana/Music/QUOM";
                                    // The quote in `keys` must be escaped in the file, and the
                                    // largest 32-bit value shows that `seconds` in a hotkey keeps
                                    // its full unsigned range.
                                    s.hotkeys = {{"Alt+\"", "name", std::numeric_limits<uint32_t>::max()}};
                                    s.toast = false;
                                })}),
    [](const testing::TestParamInfo<FixtureCase>& case_info) {
        std::string file = case_info.param.file;
        // `CaseName` does not fit because this struct has `file` instead of `name`. The dot is not
        // allowed in a test name, so the text before it is used: "default.json" has its dot at
        // index 7 and gives "default".
        return file.substr(0, file.find('.'));
    });

TEST(SettingsFileText, HasNoByteOrderMarkAndNoFinalNewline) {
    std::string text = settings_file_text(Settings{});
    // Must come first and stop the test, since `front()` and `back()` are undefined on an empty
    // string.
    ASSERT_FALSE(text.empty());
    // A UTF-8 byte order mark would put other bytes ahead of the brace, and a final newline would
    // follow the closing one, so checking the two end characters covers both.
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
}

TEST(SettingsFileText, RoundTripsAwkwardText) {
    Settings settings = with([](Settings& s) {
        s.app = "a\"b\\c/d";
        // The length 17 takes in the whole literal, including the tab, the newline and the control
        // byte at index 12. JSON forbids raw control characters inside strings, so the writer has
        // to escape all three.
        s.mic = std::string("tab\there\nnew\x01line", 17);
        s.folder = "\xf0\x9f\x8e\xa7 headset";
        s.hotkeys = {{"", "", 0}, {"Control+Alt+Shift+Super+F24", "toggle", 1}};
    });
    EXPECT_EQ(parse_settings_text(settings_file_text(settings)), settings);
}

// Order matters because the file is compared byte for byte with the fixtures. A JSON type that
// sorts its keys would put `capture` second and `action` ahead of `keys`, and both checks would
// fail.
TEST(SettingsToJson, KeysFollowTheRecordOrder) {
    Json json = settings_to_json(Settings{});
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"app", "mic", "seconds", "capture", "folder", "hotkeys", "sound", "toast"}));
    std::vector<std::string> hotkey_keys;
    // Looks at the first entry, so the default record must have at least one hotkey.
    for (const auto& item : json["hotkeys"][0].items()) hotkey_keys.push_back(item.key());
    EXPECT_EQ(hotkey_keys, (std::vector<std::string>{"keys", "action", "seconds"}));
}

// ---------------------------------------------------------------------------------------------
// Loading from the configuration directory.

TEST(LoadSettings, MissingFileGivesTheDefaults) {
    TempDir dir;
    EXPECT_EQ(load_settings(dir.path()), Settings{});
}

TEST(LoadSettings, MissingDirectoryGivesTheDefaults) {
    TempDir dir;
    // Two levels are missing here, so the load must cope with an absent parent as well as an
    // absent file.
    EXPECT_EQ(load_settings(dir.path() / "not" / "there"), Settings{});
}

TEST(LoadSettings, UnreadableFileGivesTheDefaults) {
    TempDir dir;
    // A directory with the file's name makes the path exist yet impossible to read as a file. This
    // needs no permission changes, which would have no effect for a privileged user.
    fs::create_directory(dir.path() / "settings.json");
    EXPECT_EQ(load_settings(dir.path()), Settings{});
}

TEST(LoadSettings, DamagedFileGivesTheDefaults) {
    TempDir dir;
    // The closing brace is missing. Both values could be picked out of the text, but the expected
    // result has neither of them.
    write_plain(dir.path() / "settings.json", R"({"app": "Mumble.exe", "seconds": 60)");
    EXPECT_EQ(load_settings(dir.path()), Settings{});
}

TEST(LoadSettings, PartialFileFillsTheDefaults) {
    TempDir dir;
    write_plain(dir.path() / "settings.json", R"({"seconds": 60})");
    EXPECT_EQ(load_settings(dir.path()), with([](Settings& s) { s.seconds = 60; }));
}

// ---------------------------------------------------------------------------------------------
// Writing: a failed write reports an error and leaves the old file whole.

TEST(WriteSettingsFile, ReplacesAnExistingFileWhole) {
    TempDir dir;
    // The old content is much longer than the new record, so a write that overwrote in place
    // without truncating would leave trailing x characters and fail the comparison.
    write_plain(dir.path() / "settings.json", std::string(4096, 'x'));
    Settings settings = with([](Settings& s) { s.seconds = 90; });
    ASSERT_TRUE(write_settings_file(dir.path(), settings).ok());
    EXPECT_EQ(read_whole_file(dir.path() / "settings.json"), settings_file_text(settings));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// A plain file stands where the directory should be, so nothing can be created beneath it. Besides
// the error, the test checks that the file keeps its content and that nothing new appears beside
// it.
TEST(WriteSettingsFile, FailsWhenTheDirectoryIsAFile) {
    TempDir dir;
    fs::path not_a_dir = dir.path() / "config";
    write_plain(not_a_dir, "plain file");
    auto written = write_settings_file(not_a_dir, Settings{});
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.error().empty());
    EXPECT_EQ(read_whole_file(not_a_dir), "plain file");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config"});
}

TEST(WriteSettingsFile, FailsWhenTheDirectoryIsMissing) {
    TempDir dir;
    auto written = write_settings_file(dir.path() / "missing", Settings{});
    EXPECT_FALSE(written.ok());
    // The writer must not create the configuration directory itself; it has to exist before the
    // call.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Writes a good record, makes a second write fail partway through, then checks that the first is
// still there. The file size limit stands in for a full disk, and the test is skipped where such a
// limit is not supported.
TEST(WriteSettingsFile, FullDiskLeavesTheOldFileIntact) {
    if (auto reason = test::FileSizeLimit::unsupported()) GTEST_SKIP() << *reason;
    TempDir dir;
    Settings old_record = with([](Settings& s) { s.seconds = 60; });
    ASSERT_TRUE(write_settings_file(dir.path(), old_record).ok());
    const std::string old_bytes = settings_file_text(old_record);

    // Declared outside the block so the result outlives the limit. The block keeps the limit in
    // force for the second write alone, and the checks after it run without the limit.
    Result<void> written;
    {
        // Sixteen bytes is far less than any record needs, as the eight key names alone take more,
        // so the write cannot finish.
        test::FileSizeLimit limit(16);
        // If the limit did not take hold, the write would succeed and the later checks would fail
        // for a misleading reason, so the test stops here.
        ASSERT_TRUE(limit.applied());
        written = write_settings_file(dir.path(), with([](Settings& s) { s.seconds = 120; }));
    }
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.error().empty());
    EXPECT_EQ(read_whole_file(dir.path() / "settings.json"), old_bytes);
    EXPECT_EQ(load_settings(dir.path()), old_record);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// ---------------------------------------------------------------------------------------------
// What a new record changes.

struct ChangeCase {
    const char* name;
    // Edits a copy of the starting record in place, so a case describes a change and not a whole
    // second record.
    std::function<void(Settings&)> change;
    SettingsChange expected;
};

void PrintTo(const ChangeCase& change_case, std::ostream* out) { *out << change_case.name; }

class CompareSettings : public testing::TestWithParam<ChangeCase> {};

TEST_P(CompareSettings, ReportsWhatChanged) {
    // The default folder is empty, so a real path is set to give the folder cases something to
    // alter or clear. The other fields keep their defaults, and the cases that index `hotkeys`
    // rely on the three default entries.
    Settings current = with([](Settings& s) { s.folder = "C:\\Users\\Ana\\Music\\QUOM"; });
    Settings next = current;
    GetParam().change(next);
    SettingsChange got = compare_settings(current, next);
    // The flags are compared one at a time so that a failure names the flag that is wrong.
    EXPECT_EQ(got.folder_changed, GetParam().expected.folder_changed);
    EXPECT_EQ(got.restart_needed, GetParam().expected.restart_needed);
    EXPECT_EQ(got.hotkeys_changed, GetParam().expected.hotkeys_changed);
}

// The expected outcomes by group: `app`, `mic`, `seconds` and `capture` need a restart, `folder`
// and `hotkeys` have a flag each, and `sound` and `toast` set none. A new field in the record
// needs a place in one of these groups and a case below.
constexpr SettingsChange kNothing{};
constexpr SettingsChange kRestart{.restart_needed = true};
constexpr SettingsChange kFolder{.folder_changed = true};
constexpr SettingsChange kHotkeys{.hotkeys_changed = true};

// The comparison is exact, with no normalising: a change of letter case, a trailing separator or a
// different hotkey order counts as a change, even where the effect might be the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareSettings,
    testing::Values(
        ChangeCase{"same_record", [](Settings&) {}, kNothing},
        ChangeCase{"only_toast", [](Settings& s) { s.toast = false; }, kNothing},
        ChangeCase{"only_sound", [](Settings& s) { s.sound = false; }, kNothing},
        ChangeCase{"seconds_30_to_60", [](Settings& s) { s.seconds = 60; }, kRestart},
        ChangeCase{"seconds_3_to_5_same_effective_length", [](Settings& s) { s.seconds = 3; }, kRestart},
        ChangeCase{"app", [](Settings& s) { s.app = "*desktop*"; }, kRestart},
        ChangeCase{"app_letter_case", [](Settings& s) { s.app = "discord.exe"; }, kRestart},
        ChangeCase{"mic", [](Settings& s) { s.mic = "{0.0.1.00000000}.{x}"; }, kRestart},
        ChangeCase{"capture", [](Settings& s) { s.capture = false; }, kRestart},
        ChangeCase{"folder_letter_case", [](Settings& s) { s.folder = "C:\\Users\\Ana\\music\\QUOM"; }, kFolder},
        ChangeCase{"folder_trailing_separator", [](Settings& s) { s.folder += "\\"; }, kFolder},
        ChangeCase{"folder_emptied", [](Settings& s) { s.folder.clear(); }, kFolder},
        ChangeCase{"hotkeys_reordered", [](Settings& s) { std::swap(s.hotkeys[0], s.hotkeys[2]); }, kHotkeys},
        ChangeCase{"hotkey_removed", [](Settings& s) { s.hotkeys.pop_back(); }, kHotkeys},
        ChangeCase{"hotkey_added",
                   [](Settings& s) {
                       s.hotkeys.push_back({"F9", "name", 0});
                   },
                   kHotkeys},
        ChangeCase{"hotkeys_emptied", [](Settings& s) { s.hotkeys.clear(); }, kHotkeys},
        ChangeCase{"hotkey_keys", [](Settings& s) { s.hotkeys[0].keys = "F9"; }, kHotkeys},
        ChangeCase{"hotkey_action", [](Settings& s) { s.hotkeys[0].action = "name"; }, kHotkeys},
        ChangeCase{"hotkey_seconds", [](Settings& s) { s.hotkeys[1].seconds = 15; }, kHotkeys},
        ChangeCase{"reset_to_defaults_but_toast",
                   [](Settings& s) {
                       // The starting record differs from the defaults just in `folder`, so a full
                       // reset clears the path and sets that flag alone; the `toast` change adds
                       // nothing.
                       s = Settings{};
                       s.toast = false;
                   },
                   kFolder},
        ChangeCase{"everything",
                   [](Settings& s) {
                       // One field from each group changes, which shows that the flags are set
                       // independently and that finding one difference does not end the
                       // comparison.
                       s.seconds = 90;
                       s.folder = "D:\\Clips";
                       s.hotkeys[0].seconds = 5;
                   },
                   SettingsChange{.folder_changed = true, .restart_needed = true, .hotkeys_changed = true}}),
    CaseName{});

// Joins the reader and the comparison to show the cost of sending a partial record. The absent
// fields return to defaults, so 60 seconds becomes 30, the folder becomes empty and one hotkey
// becomes three, which sets all three flags although the sender named only `toast`.
TEST(CompareSettings, RecordSentWithOnlyToastResetsTheRest) {
    Settings current = with([](Settings& s) {
        s.app = "Mumble.exe";
        s.seconds = 60;
        s.folder = "D:\\Clips";
        s.hotkeys = {{"F9", "clip", 0}};
    });
    auto next = settings_from_json(Json{{"toast", false}});
    ASSERT_TRUE(next.ok());
    SettingsChange got = compare_settings(current, *next);
    EXPECT_TRUE(got.folder_changed);
    EXPECT_TRUE(got.restart_needed);
    EXPECT_TRUE(got.hotkeys_changed);
}

// ---------------------------------------------------------------------------------------------
// The buffer length the rings are sized for.

class EffectiveBufferSeconds : public testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(EffectiveBufferSeconds, IsTheSettingButAtLeastFive) {
    EXPECT_EQ(effective_buffer_seconds(GetParam().first), GetParam().second);
}

// The values 4, 5 and 6 sit on both sides of the minimum: 4 is raised to 5, while 5 and 6 are
// unchanged. The largest 32-bit value must also come back as it is, so there is no upper cap, and
// a signed or narrower type in the calculation would show up.
INSTANTIATE_TEST_SUITE_P(Cases, EffectiveBufferSeconds,
                         testing::Values(std::pair<uint32_t, uint32_t>{0, 5}, std::pair<uint32_t, uint32_t>{3, 5},
                                         std::pair<uint32_t, uint32_t>{4, 5}, std::pair<uint32_t, uint32_t>{5, 5},
                                         std::pair<uint32_t, uint32_t>{6, 6}, std::pair<uint32_t, uint32_t>{30, 30},
                                         std::pair<uint32_t, uint32_t>{120, 120},
                                         std::pair<uint32_t, uint32_t>{UINT32_MAX, UINT32_MAX}));

}  // namespace
}  // namespace quom
