/*
 * Checks how clip records are written, parsed, listed, changed and deleted. The exact JSON forms
 * are compared with fixture files, and tables of small texts show which ones give a record and
 * which give none. The folder tests each work in a TempDir of their own: they store clips with
 * put_clip, which goes through the real writer, or with put_clip_file, which can store text the
 * writer wouldn't produce, then run a command and read the folder back. Through all of them a
 * record's `dir` comes from the folder it is read from, not from the stored text.
 */
#include "quom/clip.hpp"

#include "quom/files.hpp"
#include "quom/json.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quom {
namespace {

namespace fs = std::filesystem;

// QUOM_FIXTURES_DIR is a macro the build has to define as a string.
const fs::path kFixtures = fs::path(QUOM_FIXTURES_DIR) / "clips";

// Names the missing fixture and goes on with an empty text, since the ASSERT macros can't be used
// in a function that returns a value.
std::string fixture_bytes(const std::string& name) {
    auto bytes = read_whole_file(kFixtures / name);
    if (!bytes) ADD_FAILURE() << "fixture missing: " << name;
    return bytes.value_or("");
}

using test::TempDir;

// Parent folders come first, as ofstream doesn't create them. Binary mode keeps "\n" a single byte
// on Windows, and the unnamed stream closes at the end of its statement, so the next line of a
// test can already read the text.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A clip folder named after the id, holding `text` as its clip.json.
fs::path put_clip_file(const fs::path& clips, const std::string& folder_name, const std::string& text) {
    fs::path folder = clips / folder_name;
    write_text(folder / kClipFileName, text);
    return folder;
}

// The folder is made here because write_clip fails without one, as
// MissingFolderFailsWithTheSystemText shows. It is named after clip.id, so the commands that look
// a clip up by id find it.
fs::path put_clip(const fs::path& clips, const Clip& clip) {
    fs::path folder = clips / clip.id;
    fs::create_directories(folder);
    EXPECT_TRUE(write_clip(folder, clip).ok());
    return folder;
}

// A record with only the fields `change` sets.
template <class Change>
Clip clip_with(Change change) {
    Clip clip;
    change(clip);
    return clip;
}

Clip clip_at(const std::string& id, uint64_t created_at) {
    return clip_with([&](Clip& c) {
        c.id = id;
        c.created_at = created_at;
        c.seconds = 30.0F;
        c.app = "Discord";
    });
}

// Keeps the order of the clips, so comparing the result checks the sorting as well as the content.
std::vector<std::string> ids_of(const std::vector<Clip>& clips) {
    std::vector<std::string> ids;
    for (const Clip& clip : clips) ids.push_back(clip.id);
    return ids;
}

// The record both fixtures hold.
Clip fixture_clip() {
    // The title has characters of two and of three bytes in UTF-8, and dir has backslashes, which
    // JSON must escape, so the byte comparisons cover both. Designated initializers must follow
    // the order in which Clip declares its fields.
    return Clip{
        .id = "c1700000000123",
        .title = "Größte Runde – 決勝",
        .created_at = 1700000000123ULL,
        .seconds = 12.3F,
        .app = "Discord",
        .peaks_voice = {0, 7, 42, 100},
        .peaks_mic = {3, 18},
        .starred = true,
        .url = "https://share.quom.example/s/Ab3xYz",
        .dir = "D:\\Music\\QUOM\\c1700000000123",
    };
}

// --- file forms ---

TEST(ClipFile, PrettyFormMatchesTheFixtureByteForByte) {
    EXPECT_EQ(clip_file_text(fixture_clip()), fixture_bytes("clip_pretty.json"));
}

TEST(ClipFile, CompactFormMatchesTheFixtureByteForByte) {
    EXPECT_EQ(to_compact_text(clip_to_json(fixture_clip())), fixture_bytes("clip_compact.json"));
}

TEST(ClipFile, BothFixturesReadBackAsTheRecordWithoutTheStoredDir) {
    // The parser sees text alone and knows no folder, so dir comes back empty even though both
    // fixtures store one. Filling it in is the work of read_clip.
    Clip expected = fixture_clip();
    expected.dir.clear();
    EXPECT_EQ(parse_clip_text(fixture_bytes("clip_pretty.json")), expected);
    EXPECT_EQ(parse_clip_text(fixture_bytes("clip_compact.json")), expected);
}

TEST(ClipFile, NewClipWithoutPeaksOrLinkWritesEmptyArraysAndNull) {
    // Fixes the details other tests rely on when they compare whole files: the key order, two
    // spaces of indentation, the ".0" on whole seconds, null for a missing link, and no newline
    // after the last brace.
    Clip clip = clip_at("c42", 42);
    const std::string expected =
        "{\n"
        "  \"id\": \"c42\",\n"
        "  \"title\": \"\",\n"
        "  \"created_at\": 42,\n"
        "  \"seconds\": 30.0,\n"
        "  \"app\": \"Discord\",\n"
        "  \"peaks_voice\": [],\n"
        "  \"peaks_mic\": [],\n"
        "  \"starred\": false,\n"
        "  \"url\": null,\n"
        "  \"dir\": \"\"\n"
        "}";
    EXPECT_EQ(clip_file_text(clip), expected);
}

struct SecondsCase {
    float seconds;
    std::string json;
};

void PrintTo(const SecondsCase& c, std::ostream* out) { *out << c.json; }

class ClipSeconds : public testing::TestWithParam<SecondsCase> {};

TEST_P(ClipSeconds, PrintInTheirShortestForm) {
    Clip clip;
    clip.seconds = GetParam().seconds;
    // 12.3F widened to a double is about 12.30000019. The expected "12.3" needs the shortest
    // digits that still name the float, not those of the double.
    EXPECT_EQ(to_compact_text(clip_to_json(clip)["seconds"]), GetParam().json);
}

// NaN has no form in JSON and is written as null. Whole numbers keep their ".0", so the value
// still reads as a fraction.
INSTANTIATE_TEST_SUITE_P(Values, ClipSeconds,
                         testing::Values(SecondsCase{30.0F, "30.0"}, SecondsCase{12.3F, "12.3"},
                                         SecondsCase{0.0F, "0.0"}, SecondsCase{119.98F, "119.98"},
                                         SecondsCase{std::numeric_limits<float>::quiet_NaN(), "null"}));

// --- tolerant reading ---

struct ReadCase {
    std::string name;
    std::string text;
    // nullopt means that the text must give no clip at all, not one with defaults in place of the
    // bad values.
    std::optional<Clip> expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ClipRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ClipRead, GivesTheRecordOrNoClip) { EXPECT_EQ(parse_clip_text(GetParam().text), GetParam().expected); }

Clip only_id(const std::string& id) {
    return clip_with([&](Clip& c) { c.id = id; });
}

// A missing key takes its default and an unknown key is skipped, but a known key with a wrong type
// or range refuses the whole record. `dir` is the exception: it is ignored whatever its type.
// Repeated keys are refused at any depth, even inside a value that would be skipped. The largest
// float is about 3.4e38, so 1e39 and -4e38 don't fit and must not turn into infinity. Text after
// the object is refused unless it is white space.
INSTANTIATE_TEST_SUITE_P(
    Texts, ClipRead,
    testing::Values(
        ReadCase{"OnlyIdTakesDefaults", R"({"id":"c5"})", only_id("c5")}, ReadCase{"EmptyObject", "{}", Clip{}},
        ReadCase{"KeysInAnyOrderAndWhiteSpaceAround", " \n{\"starred\": true, \"created_at\": 7, \"id\": \"c7\"}\n\t ",
                 clip_with([](Clip& c) {
                     c.id = "c7";
                     c.created_at = 7;
                     c.starred = true;
                 })},
        ReadCase{"UnknownKeysIgnored", R"({"id":"c1","volume":{"a":[1,2]},"extra":null})", only_id("c1")},
        ReadCase{"StoredDirIgnored", R"({"id":"c1","dir":"/elsewhere/c1"})", only_id("c1")},
        ReadCase{"DirOfAnotherTypeIgnored", R"({"id":"c1","dir":5})", only_id("c1")},
        ReadCase{"IntegerSeconds", R"({"seconds":30})", clip_with([](Clip& c) { c.seconds = 30.0F; })},
        ReadCase{"FloatSeconds", R"({"seconds":12.3})", clip_with([](Clip& c) { c.seconds = 12.3F; })},
        ReadCase{"NullUrlIsAbsent", R"({"url":null})", Clip{}},
        ReadCase{"TextUrl", R"({"url":"https://x.example/s/1"})",
                 clip_with([](Clip& c) { c.url = "https://x.example/s/1"; })},
        ReadCase{"PeaksUpTo255", R"({"peaks_voice":[0,100,255],"peaks_mic":[1]})", clip_with([](Clip& c) {
                     // Peaks are bytes, so 255 is the largest that fits. In PeakOf256 the record
                     // must be refused, as 256 stored in a byte would wrap to 0.
                     c.peaks_voice = {0, 100, 255};
                     c.peaks_mic = {1};
                 })},
        ReadCase{"LargestCreatedAt", R"({"created_at":18446744073709551615})",
                 clip_with([](Clip& c) { c.created_at = 18446744073709551615ULL; })},
        ReadCase{"PeakOf256", R"({"peaks_voice":[0,256]})", std::nullopt},
        ReadCase{"SecondsBeyondTheFloatRange", R"({"seconds":1e39})", std::nullopt},
        ReadCase{"NegativeSecondsBeyondTheFloatRange", R"({"seconds":-4e38})", std::nullopt},
        ReadCase{"NegativePeak", R"({"peaks_mic":[-1]})", std::nullopt},
        ReadCase{"FractionalPeak", R"({"peaks_mic":[1.5]})", std::nullopt},
        ReadCase{"PeaksNotAnArray", R"({"peaks_voice":"1,2"})", std::nullopt},
        ReadCase{"RepeatedKey", R"({"id":"c1","id":"c2"})", std::nullopt},
        ReadCase{"RepeatedKeyInsideAnUnknownKey", R"({"id":"c1","extra":{"a":1,"a":2}})", std::nullopt},
        ReadCase{"TrailingText", R"({"id":"c1"} x)", std::nullopt},
        ReadCase{"TwoObjects", R"({"id":"c1"}{"id":"c2"})", std::nullopt},
        ReadCase{"TitleNotText", R"({"title":5})", std::nullopt}, ReadCase{"IdNotText", R"({"id":5})", std::nullopt},
        ReadCase{"NegativeCreatedAt", R"({"created_at":-1})", std::nullopt},
        ReadCase{"FractionalCreatedAt", R"({"created_at":1.5})", std::nullopt},
        ReadCase{"SecondsAsText", R"({"seconds":"12"})", std::nullopt},
        ReadCase{"StarredAsText", R"({"starred":"true"})", std::nullopt},
        ReadCase{"UrlNotText", R"({"url":5})", std::nullopt}, ReadCase{"NotAnObject", R"([{"id":"c1"}])", std::nullopt},
        ReadCase{"EmptyText", "", std::nullopt}, ReadCase{"BrokenJson", R"({"id":"c1",)", std::nullopt}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(ClipRead, FolderPathBecomesDir) {
    TempDir dir;
    // The stored dir names another place, as it would after the clips folder was moved. The path
    // the record was read from has to win.
    fs::path folder = put_clip_file(dir.path(), "c9", R"({"id":"c9","dir":"somewhere else"})");
    auto clip = read_clip(folder);
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->dir, path_text(folder));
    // A folder that doesn't exist gives no clip instead of an exception.
    EXPECT_FALSE(read_clip(dir.path() / "c10").has_value());
}

TEST(ClipWrite, WrittenFileReadsBackAndLeavesNoTemporary) {
    TempDir dir;
    fs::path folder = dir.path() / "c1700000000123";
    fs::create_directories(folder);
    Clip clip = fixture_clip();
    ASSERT_TRUE(write_clip(folder, clip).ok());
    // Writing keeps the dir it is given, here the Windows path of the fixture. Reading replaces it
    // with the folder's path, so clip.dir is changed before the next comparison.
    EXPECT_EQ(read_whole_file(folder / kClipFileName), fixture_bytes("clip_pretty.json"));
    clip.dir = path_text(folder);
    EXPECT_EQ(read_clip(folder), clip);
    // The single entry is clip.json; a temporary file left over from the write would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// write_clip doesn't create the clip's folder. The error is the bare system text, without a prefix
// such as clip() puts before it.
TEST(ClipWrite, MissingFolderFailsWithTheSystemText) {
    TempDir dir;
    auto written = write_clip(dir.path() / "c1", clip_at("c1", 1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
}

// --- ids ---

struct IdCase {
    std::string id;
    bool valid;
};

// The quotes make the empty id and the leading space of " c1" visible in failure messages.
void PrintTo(const IdCase& c, std::ostream* out) { *out << '"' << c.id << '"'; }

class ClipId : public testing::TestWithParam<IdCase> {};

TEST_P(ClipId, FollowsTheIdRule) {
    TempDir dir;
    EXPECT_EQ(is_valid_clip_id(GetParam().id), GetParam().valid);
    // clip_folder applies the same rule and then joins the path without looking at the disk: the
    // temporary folder is empty, yet a valid id still gets its path.
    auto folder = clip_folder(dir.path(), GetParam().id);
    if (GetParam().valid) {
        ASSERT_TRUE(folder.ok());
        EXPECT_EQ(*folder, dir.path() / GetParam().id);
    } else {
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(folder.error(), "bad clip id");
    }
}

// An id is a lower-case "c" followed by ASCII digits, or by nothing. "c\xd9\xa3" ends in an Arabic
// digit, U+0663 in UTF-8, which Unicode counts as a digit but the rule doesn't. Slashes and dots
// are refused, so a valid id names a folder directly under the clips folder.
INSTANTIATE_TEST_SUITE_P(Ids, ClipId,
                         testing::Values(IdCase{"c1700000000123", true}, IdCase{"c", true}, IdCase{"c0", true},
                                         IdCase{"../x", false}, IdCase{"C123", false}, IdCase{"c12a", false},
                                         IdCase{"", false}, IdCase{"c-1", false}, IdCase{"c1/..", false},
                                         IdCase{"c\xd9\xa3", false}, IdCase{" c1", false}));

// --- listing ---

TEST(ListClips, MissingFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(list_clips(dir.path() / "absent").empty());
}

TEST(ListClips, PlainFileAsClipsFolderGivesNothing) {
    TempDir dir;
    write_text(dir.path() / "clips", "not a folder");
    // Iterating over a plain file is an error in std::filesystem. It has to come out as an empty
    // list, the same as a missing folder.
    EXPECT_TRUE(list_clips(dir.path() / "clips").empty());
}

TEST(ListClips, OnlyFoldersWithAReadableClipFileCount) {
    TempDir dir;
    fs::path five = put_clip_file(dir.path(), "c5", R"({"id":"c5"})");
    fs::create_directories(dir.path() / "c6");             // no clip.json
    write_text(dir.path() / "notes.txt", "a plain file");  // not a folder
    // c7 and c8 hold records the parser refuses, one for a peak above 255 and one for a repeated
    // key. A bad record drops its own folder from the list and leaves the rest of the listing
    // alone.
    put_clip_file(dir.path(), "c7", R"({"id":"c7","peaks_voice":[256]})");
    put_clip_file(dir.path(), "c8", R"({"id":"c8","id":"c8"})");
    // The name clip.json exists here, so checking for its existence isn't enough: the record must
    // also be readable.
    fs::create_directories(dir.path() / "c9" / kClipFileName);  // clip.json that is a folder

    Clip expected = only_id("c5");
    expected.dir = path_text(five);
    EXPECT_EQ(list_clips(dir.path()), std::vector<Clip>{expected});
}

TEST(ListClips, FolderNamesAreNotCheckedAndStoredIdsAreKept) {
    TempDir dir;
    // "copied by hand" breaks the id rule, yet the clip is listed under the id in its record.
    // Commands that take an id look for a folder of that name, so they wouldn't find this one.
    put_clip_file(dir.path(), "copied by hand", R"({"id":"c3","created_at":3})");
    EXPECT_EQ(ids_of(list_clips(dir.path())), std::vector<std::string>{"c3"});
}

TEST(ListClips, NewestFirst) {
    TempDir dir;
    put_clip(dir.path(), clip_at("c5", 5));
    put_clip(dir.path(), clip_at("c20", 20));
    put_clip(dir.path(), clip_at("c10", 10));
    // The order follows created_at, not the names: sorted backwards as text, they would give c5,
    // c20, c10.
    EXPECT_EQ(ids_of(list_clips(dir.path())), (std::vector<std::string>{"c20", "c10", "c5"}));
}

TEST(ListClips, EqualTimesKeepDirectoryOrder) {
    TempDir dir;
    // Enough clips that an unstable sort would reorder them.
    for (int i = 1; i <= 40; ++i) put_clip(dir.path(), clip_at("c" + std::to_string(i), 1000));
    put_clip(dir.path(), clip_at("c100", 2000));
    fs::create_directories(dir.path() / "c0");  // no clip.json, so not in the listing

    std::vector<std::string> expected = {"c100"};
    // Directory order is unspecified, so the expected order is read from the folder itself, after
    // the last change to it. c100 is left out because its later time already puts it first, and c0
    // because it has no record.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name != "c100" && name != "c0") expected.push_back(name);
    }
    EXPECT_EQ(ids_of(list_clips(dir.path())), expected);
}

// --- patches ---

struct PatchCase {
    std::string name;
    std::string json;
    std::optional<ClipPatch> expected;  // nullopt: fails with `error`
    std::string error;
};

void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

// Argument-dependent lookup from GoogleTest's templates doesn't reach into this unnamed namespace,
// so the test below applies == itself inside EXPECT_TRUE instead of using EXPECT_EQ.
bool operator==(const ClipPatch& a, const ClipPatch& b) {
    return a.title == b.title && a.starred == b.starred && a.url == b.url;
}

class ClipPatchRead : public testing::TestWithParam<PatchCase> {};

TEST_P(ClipPatchRead, ReadsValuesOrNamesTheKey) {
    const PatchCase& c = GetParam();
    // Every case must be valid JSON: the table is about the types of the values, not about syntax.
    auto json = parse_json_strict(c.json);
    ASSERT_TRUE(json.has_value());
    auto patch = clip_patch_from_json(*json);
    if (c.expected) {
        ASSERT_TRUE(patch.ok()) << patch.error();
        EXPECT_TRUE(*patch == *c.expected);
    } else {
        ASSERT_FALSE(patch.ok());
        EXPECT_EQ(patch.error(), c.error);
    }
}

// A null and a missing key both mean no change, so a patch can't take a link away;
// forget_share_link does that. Keys other than the three are ignored even when their values make
// no sense for a clip, while a wrong type in one of the three fails with that key named in
// backticks.
INSTANTIATE_TEST_SUITE_P(
    Patches, ClipPatchRead,
    testing::Values(
        PatchCase{"Empty", "{}", ClipPatch{}, ""},
        PatchCase{"AllThree", R"({"title":"a","starred":true,"url":"https://x.example"})",
                  ClipPatch{"a", true, "https://x.example"}, ""},
        PatchCase{"NullsMeanNoChange", R"({"title":null,"starred":null,"url":null})", ClipPatch{}, ""},
        PatchCase{"OtherKeysIgnored", R"({"seconds":"x","peaks_voice":5})", ClipPatch{}, ""},
        PatchCase{"StarredAsText", R"({"starred":"yes"})", std::nullopt,
                  "invalid type for `starred`: expected a boolean"},
        PatchCase{"TitleAsNumber", R"({"title":5})", std::nullopt, "invalid type for `title`: expected a string"},
        PatchCase{"UrlAsBoolean", R"({"url":false})", std::nullopt, "invalid type for `url`: expected a string"},
        PatchCase{"NotAnObject", R"(["title"])", std::nullopt, "invalid type: expected a patch object"}),
    [](const auto& case_info) { return case_info.param.name; });

// --- update ---

struct TitleCase {
    std::string name;
    std::string given;
    std::string stored;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class UpdateTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(UpdateTitle, StoresTheCleanedTitle) {
    TempDir dir;
    Clip clip = clip_at("c1", 1);
    clip.title = "old name";
    fs::path folder = put_clip(dir.path(), clip);

    // The members are title, starred and url in that order, and nullopt leaves the stored value as
    // it is. An empty title is a value, so it replaces "old name".
    auto updated = update_clip(dir.path(), "c1", ClipPatch{GetParam().given, std::nullopt, std::nullopt});
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->title, GetParam().stored);
    // The returned clip and the file must agree in every field, or a caller would show something
    // other than what the next listing gives.
    EXPECT_EQ(read_clip(folder), *updated);
}

// Each run of white space becomes one space and the ends are trimmed; U+00A0 and U+3000 count as
// white space too. The limit is 80 characters: 90 times "é" is 180 bytes and keeps 160 of them,
// where a limit in bytes would leave 40 characters.
INSTANTIATE_TEST_SUITE_P(Titles, UpdateTitle,
                         testing::Values(TitleCase{"WhiteSpaceRunsCollapse", "  my   best\tclip  ", "my best clip"},
                                         TitleCase{"LongTitleKeepsFirst80", std::string(200, 'a'),
                                                   std::string(80, 'a')},
                                         TitleCase{"OnlySpacesUnnames", "     ", ""}, TitleCase{"EmptyUnnames", "", ""},
                                         TitleCase{"UnicodeSpacesCollapse", "a\u00a0\u3000b\nc", "a b c"},
                                         // 80 characters, not 80 bytes: each of these is two bytes.
                                         TitleCase{"CountsCharacters",
                                                   [] {
                                                       std::string s;
                                                       for (int i = 0; i < 90; ++i) s += "é";
                                                       return s;
                                                   }(),
                                                   [] {
                                                       std::string s;
                                                       for (int i = 0; i < 80; ++i) s += "é";
                                                       return s;
                                                   }()}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(UpdateClip, NullUrlKeepsTheLink) {
    TempDir dir;
    Clip clip = clip_at("c1", 1);
    clip.url = "https://x.example/s/1";
    fs::path folder = put_clip(dir.path(), clip);

    // The null turns into an empty optional here, and update_clip takes an empty optional as
    // "keep". The test runs both steps, so it fails if either one reads null as "remove".
    auto patch = clip_patch_from_json(Json::parse(R"({"url":null})"));
    ASSERT_TRUE(patch.ok());
    auto updated = update_clip(dir.path(), "c1", *patch);
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->url, "https://x.example/s/1");
    EXPECT_EQ(read_clip(folder)->url, "https://x.example/s/1");
}

TEST(UpdateClip, StarredAloneChangesNothingElse) {
    TempDir dir;
    Clip clip = fixture_clip();
    clip.starred = false;
    fs::path folder = put_clip(dir.path(), clip);

    auto updated = update_clip(dir.path(), clip.id, ClipPatch{std::nullopt, true, std::nullopt});
    ASSERT_TRUE(updated.ok()) << updated.error();
    // Apart from starred, only dir may differ: the fixture's Windows path gives way to the folder
    // the clip was put in. The peaks, link and non-ASCII title must survive being read and
    // rewritten.
    Clip expected = clip;
    expected.starred = true;
    expected.dir = path_text(folder);
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(read_clip(folder), expected);
}

TEST(UpdateClip, UrlIsSetAndTheFileKeepsTheFolderItWasReadFrom) {
    TempDir dir;
    fs::path folder = put_clip(dir.path(), clip_at("c1", 1));

    auto updated = update_clip(dir.path(), "c1", ClipPatch{std::nullopt, std::nullopt, "https://x.example/s/2"});
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->url, "https://x.example/s/2");
    EXPECT_EQ(updated->dir, path_text(folder));
    // The record was stored with an empty dir. An update writes back the clip it read, so the file
    // now holds the folder's path, unlike that of a freshly captured clip.
    EXPECT_EQ(read_whole_file(folder / kClipFileName), clip_file_text(*updated));
}

TEST(UpdateClip, UnknownIdIsNotFound) {
    TempDir dir;
    auto updated = update_clip(dir.path(), "c404", ClipPatch{std::nullopt, true, std::nullopt});
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error(), "clip not found");
    // The failed update must not create the folder as a side effect of trying to write.
    EXPECT_FALSE(fs::exists(dir.path() / "c404"));
}

TEST(UpdateClip, UnreadableClipFileIsNotFound) {
    TempDir dir;
    fs::path folder = put_clip_file(dir.path(), "c1", R"({"id":"c1"} trailing)");
    auto updated = update_clip(dir.path(), "c1", ClipPatch{std::nullopt, true, std::nullopt});
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error(), "clip not found");
    // An unreadable record is left byte for byte as it was. Overwriting it with defaults would
    // destroy what could still be recovered by hand.
    EXPECT_EQ(read_whole_file(folder / kClipFileName), R"({"id":"c1"} trailing)");
}

// --- a share link that stopped working ---

TEST(ForgetShareLink, EveryClipHoldingExactlyThatLinkLosesIt) {
    const std::string gone = "https://x.example/s/gone";
    struct Held {
        const char* id;
        std::optional<std::string> url;
        // The expected outcome, written by hand so that the test doesn't repeat the comparison it
        // checks.
        bool loses_it;
    };
    // c5 goes on for one more character and c6 differs in the case of its scheme. Neither may
    // match, as the link is compared as a whole string and not as a URL.
    const Held held[] = {
        {"c1", gone, true},
        {"c2", "https://x.example/s/kept", false},
        {"c3", std::nullopt, false},
        {"c4", gone, true},  // the same upload stored on two clips
        {"c5", "https://x.example/s/gone2", false},
        {"c6", "HTTPS://x.example/s/gone", false},
    };
    TempDir dir;
    std::vector<std::string> files_before;
    for (size_t i = 0; i < std::size(held); ++i) {
        Clip clip = clip_at(held[i].id, i + 1);
        clip.title = "kept title";
        clip.starred = true;
        clip.url = held[i].url;
        // Kept to tell an untouched file from a rewritten one: these records store an empty dir,
        // while a rewrite would put the folder's path there.
        files_before.push_back(read_whole_file(put_clip(dir.path(), clip) / kClipFileName).value_or(""));
    }
    auto changed = forget_share_link(dir.path(), gone);
    ASSERT_TRUE(changed.ok()) << changed.error();
    // created_at runs from 1 to 6 along the table, so the changed clips come back newest first: c4
    // with 4, then c1 with 1.
    EXPECT_EQ(ids_of(*changed), (std::vector<std::string>{"c4", "c1"}));
    for (size_t i = 0; i < std::size(held); ++i) {
        const Held& each = held[i];
        SCOPED_TRACE(each.id);
        const std::optional<Clip> now = read_clip(dir.path() / each.id);
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->url, each.loses_it ? std::nullopt : each.url);
        // Nothing else of the record changes; a record rewritten is in its exact form, the others untouched.
        EXPECT_EQ(now->title, "kept title");
        EXPECT_TRUE(now->starred);
        const auto file = read_whole_file(dir.path() / each.id / kClipFileName);
        EXPECT_EQ(file, each.loses_it ? clip_file_text(*now) : files_before[i]);
    }
    EXPECT_TRUE(remove_crash_leftovers(dir.path()).empty()) << "no temporary file left behind";

    // Asked again, or with no link at all, nothing changes.
    EXPECT_TRUE(forget_share_link(dir.path(), gone)->empty());
    // c3 has no link at all, and an empty text must not be taken as equal to that.
    EXPECT_TRUE(forget_share_link(dir.path(), "")->empty());
    // A missing clips folder gives an empty list here too, not an error.
    EXPECT_TRUE(forget_share_link(dir.path() / "missing", gone)->empty());
}

// --- delete ---

TEST(DeleteClip, RemovesTheFolderWithEverythingInIt) {
    TempDir dir;
    fs::path folder = put_clip(dir.path(), clip_at("c1", 1));
    put_clip(dir.path(), clip_at("c2", 2));
    write_text(folder / "voice.wav", "RIFF");
    // A folder with a file inside the clip folder: removing just the files at the top would leave
    // it behind and the delete would fail.
    write_text(folder / "exports" / "take.mp3", "ID3");

    ASSERT_TRUE(delete_clip(dir.path(), "c1").ok());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(ids_of(list_clips(dir.path())), std::vector<std::string>{"c2"});
}

TEST(DeleteClip, UnknownIdFailsWithTheSystemNotFoundText) {
    TempDir dir;
    auto deleted = delete_clip(dir.path(), "c404");
    ASSERT_FALSE(deleted.ok());
    // The same unknown id gives "clip not found" from update_clip but the system's text from
    // delete_clip, so a caller can't compare the two messages.
    EXPECT_EQ(deleted.error(), system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
}

// --- bad ids on both commands ---

class BadIdCommands : public testing::TestWithParam<std::string> {};

TEST_P(BadIdCommands, FailWithoutTouchingAnything) {
    TempDir dir;
    fs::path clips = dir.path() / "clips";
    put_clip(clips, clip_at("c123", 123));
    // A clip folder beside the clips folder, reachable only through "../x".
    fs::path outside = put_clip_file(dir.path(), "x", R"({"id":"x"})");

    auto updated = update_clip(clips, GetParam(), ClipPatch{"renamed", std::nullopt, std::nullopt});
    ASSERT_FALSE(updated.ok());
    // "bad clip id" instead of "clip not found" shows that the id is checked before any clip is
    // looked up.
    EXPECT_EQ(updated.error(), "bad clip id");

    auto deleted = delete_clip(clips, GetParam());
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), "bad clip id");

    EXPECT_EQ(read_whole_file(outside / kClipFileName), R"({"id":"x"})");
    // Still listed as c123, so neither the update nor the delete reached the one real clip.
    EXPECT_EQ(ids_of(list_clips(clips)), std::vector<std::string>{"c123"});
}

// Four of these would reach something real if they were joined to the path unchecked: "../x" the
// folder outside, "c123/" the clip itself, "" the clips folder with everything in it, and "C123"
// the clip on a file system that ignores case. "c12a" is a plain breach of the digit rule.
INSTANTIATE_TEST_SUITE_P(Ids, BadIdCommands, testing::Values("../x", "C123", "c12a", "", "c123/"));

}  // namespace
}  // namespace quom
