/*
 * Exercises the path an exported clip takes from request headers to disk: header_text decodes a
 * raw header value, clean_export_name turns the decoded text into a file name, and save_export
 * combines these steps and writes the body under <clips>/<clip id>/exports/. The first two are
 * checked with tables of text in and text out. The save_export tests then repeat selected inputs
 * end to end and read the resulting folders back, so they also cover which files must survive a
 * success or a failure. Each test that touches the disk works in its own TempDir, so no state
 * passes between tests.
 */
#include "quom/exports.hpp"

#include "quom/files.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace quom {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// The span borrows the string's memory. Passing a literal works because the temporary string lives
// until the end of the full call expression; storing the span in a variable built from a literal
// would leave it dangling.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Going through char8_t makes the path constructor read the text as UTF-8, whatever encoding the
// platform uses for plain char paths.
fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Directory order is unspecified, so comparing this vector with an expected list is dependable for
// folders holding at most one entry. A missing folder makes directory_iterator throw, which fails
// the test.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// --- header text ---

struct HeaderCase {
    // Doubles as the gtest name suffix, so it must be unique in the suite and use letters, digits
    // or underscores.
    std::string name;
    // nullopt stands for a header that was not sent, as distinct from one sent with an empty
    // value; both decode to "".
    std::optional<std::string> raw;
    std::string decoded;
};

// gtest finds this by argument-dependent lookup and prints the short name instead of dumping the
// object's bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderText : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderText, DecodesVisibleHeadersOnly) {
    const auto& raw = GetParam().raw;
    // The view points into the parameter's own string, which outlives the test body. The branch
    // keeps nullopt from being dereferenced.
    auto view = raw ? std::optional<std::string_view>(*raw) : std::nullopt;
    EXPECT_EQ(header_text(view), GetParam().decoded);
}

// The visibility rule applies to the raw value before decoding: a raw line break empties the
// result, while "a%0Ab" passes and decodes to a real line break. In "%%41" the first percent has
// no two hex digits after it and stays, then %41 becomes A, giving "%A". Bytes that are not valid
// UTF-8 after decoding turn into U+FFFD. The expected text for "a%FFb" is split into two literals
// because b is a hex digit and would be absorbed by \xBD, and the NUL case passes length 3 because
// a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderText,
    testing::Values(HeaderCase{"Missing", std::nullopt, ""}, HeaderCase{"Empty", "", ""},
                    HeaderCase{"PlainKept", "c1700000000123", "c1700000000123"},
                    HeaderCase{"EncodedSpaces", "My%20best%20clip.mp3", "My best clip.mp3"},
                    HeaderCase{"EncodedUtf8", "caf%C3%A9%20%e6%b1%ba%E5%8B%9D", "café 決勝"},
                    HeaderCase{"EncodedSlash", "a%2Fb", "a/b"}, HeaderCase{"NotHexKept", "%zz", "%zz"},
                    HeaderCase{"OneDigitKept", "%4", "%4"}, HeaderCase{"HalfHexKept", "%4g.mp3", "%4g.mp3"},
                    HeaderCase{"PercentBeforeEscape", "%%41", "%A"}, HeaderCase{"TrailingPercentKept", "100%", "100%"},
                    HeaderCase{"TabAllowed", "a\tb", "a\tb"}, HeaderCase{"EncodedControlByteDecoded", "a%0Ab", "a\nb"},
                    HeaderCase{"InvalidUtf8Replaced", "a%FFb",
                               "a\xEF\xBF\xBD"
                               "b"},
                    HeaderCase{"CutUtf8Replaced", "%C3", "\xEF\xBF\xBD"},
                    HeaderCase{"RawNonAsciiMakesItEmpty", "caf\xC3\xA9", ""},
                    HeaderCase{"LineBreakMakesItEmpty", "a\nb", ""}, HeaderCase{"DeleteByteMakesItEmpty", "a\x7F", ""},
                    HeaderCase{"NulMakesItEmpty", std::string("a\0b", 3), ""}),
    [](const auto& case_info) { return case_info.param.name; });

// --- name cleaning ---

struct NameCase {
    std::string name;
    std::string given;
    std::string cleaned;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class ExportName : public testing::TestWithParam<NameCase> {};

TEST_P(ExportName, IsCleaned) { EXPECT_EQ(clean_export_name(GetParam().given), GetParam().cleaned); }

// Replacement works per character, so the four-byte emoji yields one underscore. Dots are stripped
// from the front but kept elsewhere: "..\..\x.wav" loses its first two dots, its backslashes
// become underscores, and "_.._x.wav" remains. A name with nothing left falls back to "clip". The
// length limit is 100 characters, not bytes: 150 three-byte characters are cut to 100 of them, or
// 300 bytes. The cut ignores the extension, so 146 letters plus ".mp3" end as 100 letters with no
// ".mp3".
INSTANTIATE_TEST_SUITE_P(
    Names, ExportName,
    testing::Values(
        NameCase{"PlainKept", "My best clip.mp3", "My best clip.mp3"},
        NameCase{"PunctuationKept", "take (2) - final_cut.wav", "take (2) - final_cut.wav"},
        NameCase{"SlashAndColonReplaced", "a/b:c.wav", "a_b_c.wav"},
        NameCase{"BackslashReplaced", "..\\..\\x.wav", "_.._x.wav"},
        NameCase{"EmojiReplacedOnce", "party \U0001F389.mp3", "party _.mp3"},
        NameCase{"OtherSymbolsReplaced", "50% #1 'best'!", "50_ _1 _best__"}, NameCase{"TabReplaced", "a\tb", "a_b"},
        NameCase{"AccentsKept", "Café Ünïcødé.wav", "Café Ünïcødé.wav"},
        NameCase{"CjkKept", "決勝 ラウンド.mp3", "決勝 ラウンド.mp3"},
        NameCase{"DigitsOfOtherScriptsKept", "\u0661\u0662\u0663 \u2162 \u00bd", "\u0661\u0662\u0663 \u2162 \u00bd"},
        NameCase{"SpacesTrimmed", "   clip one.mp3  ", "clip one.mp3"},
        NameCase{"LeadingDotsRemoved", "...hidden.wav", "hidden.wav"}, NameCase{"DotsAfterSpacesRemoved", "  ..x", "x"},
        NameCase{"ParentFolderName", "..", "clip"}, NameCase{"OnlyDots", "....", "clip"},
        NameCase{"OnlyDotsAndSpaces", " . . ", "clip"}, NameCase{"OnlySpaces", "    ", "clip"},
        NameCase{"Empty", "", "clip"}, NameCase{"LongNameCutAt100", repeated("a", 146) + ".mp3", repeated("a", 100)},
        NameCase{"CutCountsCharactersNotBytes", repeated("決", 150), repeated("決", 100)},
        NameCase{"ExactlyHundredKept", repeated("b", 96) + ".wav", repeated("b", 96) + ".wav"}),
    [](const auto& case_info) { return case_info.param.name; });

// --- save_export ---

TEST(SaveExport, WritesTheDecodedNameIntoANewClipFolder) {
    TempDir dir;
    // Nothing creates c12 beforehand, so success here shows that save_export makes both the clip
    // folder and its exports folder.
    auto saved = save_export(dir.path(), "c12", "My%20best%20clip.mp3", bytes_of("ID3 first"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    fs::path expected = dir.path() / "c12" / "exports" / "My best clip.mp3";
    EXPECT_EQ(*saved, path_text(expected));
    EXPECT_EQ(read_whole_file(expected), "ID3 first");
}

TEST(SaveExport, SameNameReplacesTheFile) {
    TempDir dir;
    ASSERT_TRUE(save_export(dir.path(), "c12", "take.wav", bytes_of("first, longer body")).ok());
    // The second body is shorter than the first, so bytes left over from an overwrite without
    // truncation would show up in the comparison.
    auto saved = save_export(dir.path(), "c12", "take.wav", bytes_of("second"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    fs::path exports = dir.path() / "c12" / "exports";
    EXPECT_EQ(read_whole_file(exports / "take.wav"), "second");
    // Also proves that no temporary file stays beside the finished export.
    EXPECT_EQ(names_in(exports), std::vector<std::string>{"take.wav"});
}

TEST(SaveExport, ExistingClipKeepsItsFiles) {
    TempDir dir;
    fs::create_directories(dir.path() / "c7");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before save_export runs.
    std::ofstream(dir.path() / "c7" / "clip.json") << R"({"id":"c7"})";
    ASSERT_TRUE(save_export(dir.path(), "c7", "a.wav", bytes_of("RIFF")).ok());
    EXPECT_EQ(read_whole_file(dir.path() / "c7" / "clip.json"), R"({"id":"c7"})");
    EXPECT_EQ(read_whole_file(dir.path() / "c7" / "exports" / "a.wav"), "RIFF");
}

struct SavedNameCase {
    std::string name;
    std::optional<std::string> header;
    std::string file;
};

void PrintTo(const SavedNameCase& c, std::ostream* out) { *out << c.name; }

class SaveExportName : public testing::TestWithParam<SavedNameCase> {};

TEST_P(SaveExportName, LandsUnderTheCleanedName) {
    TempDir dir;
    const auto& header = GetParam().header;
    auto name = header ? std::optional<std::string_view>(*header) : std::nullopt;
    auto saved = save_export(dir.path(), "c1", name, bytes_of("data"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The expected name holds non-ASCII text in one case, so it goes through utf8_path rather than
    // a plain char path.
    fs::path expected = dir.path() / "c1" / "exports" / utf8_path(GetParam().file);
    EXPECT_EQ(*saved, path_text(expected));
    EXPECT_EQ(read_whole_file(expected), "data");
}

// Decoding comes before cleaning. "..%2F..%2Fc2%2Fclip.json" decodes to "../../c2/clip.json", its
// slashes become underscores and its leading dots go, leaving the single file name
// "_.._c2_clip.json" inside exports. A missing name and a raw non-ASCII name both decode to "" and
// so end as "clip".
INSTANTIATE_TEST_SUITE_P(
    Headers, SaveExportName,
    testing::Values(SavedNameCase{"MissingName", std::nullopt, "clip"},
                    SavedNameCase{"NonVisibleName", "caf\xC3\xA9.mp3", "clip"},
                    SavedNameCase{"EncodedPathStaysInExports", "..%2F..%2Fc2%2Fclip.json", "_.._c2_clip.json"},
                    SavedNameCase{"EncodedUnicodeName", "%E6%B1%BA%E5%8B%9D%20%F0%9F%8E%89.mp3", "決勝 _.mp3"},
                    SavedNameCase{"EncodedDots", "%2E%2E", "clip"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(SaveExport, EncodedClipIdIsDecoded) {
    TempDir dir;
    // %31 is the character 1, so the id becomes c1 and the file lands in that folder.
    auto saved = save_export(dir.path(), "c%31", "a.wav", bytes_of("x"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read_whole_file(dir.path() / "c1" / "exports" / "a.wav"), "x");
}

TEST(SaveExport, EmptyBodyWritesAnEmptyFile) {
    TempDir dir;
    ASSERT_TRUE(save_export(dir.path(), "c1", "empty.wav", {}).ok());
    EXPECT_EQ(read_whole_file(dir.path() / "c1" / "exports" / "empty.wav"), "");
}

class SaveExportBadClip : public testing::TestWithParam<std::optional<std::string>> {};

TEST_P(SaveExportBadClip, FailsAndWritesNothing) {
    TempDir dir;
    // The clips folder sits one level below the temporary root, so an id such as "../x" that got
    // through would create a visible sibling of "clips".
    fs::path clips = dir.path() / "clips";
    fs::create_directories(clips);
    const auto& header = GetParam();
    auto clip = header ? std::optional<std::string_view>(*header) : std::nullopt;
    auto saved = save_export(clips, clip, "a.wav", bytes_of("x"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "bad clip id");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clips"});
    EXPECT_TRUE(names_in(clips).empty());
}

// The id is checked after decoding, so "%2E%2E%2Fx" is refused just like "../x". An upper-case C
// and a letter after the digits are refused too, and the raw non-ASCII value fails because it
// decodes to "".
INSTANTIATE_TEST_SUITE_P(Ids, SaveExportBadClip,
                         testing::Values(std::nullopt, std::optional<std::string>(""),
                                         std::optional<std::string>("../x"), std::optional<std::string>("%2E%2E%2Fx"),
                                         std::optional<std::string>("C12"), std::optional<std::string>("c12a"),
                                         std::optional<std::string>("c1\xC3\xA9")));

TEST(SaveExport, ExportsFolderTakenByAFileFailsAndKeepsTheFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "c1");
    // A plain file holds the name that save_export needs for its folder.
    std::ofstream(dir.path() / "c1" / "exports") << "not a folder";
    auto saved = save_export(dir.path(), "c1", "a.wav", bytes_of("x"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
    EXPECT_EQ(read_whole_file(dir.path() / "c1" / "exports"), "not a folder");
}

TEST(SaveExport, NameTakenByAFolderFailsWithTheSystemText) {
    TempDir dir;
    // The folder inside a.wav gives the test something to find afterwards: the failed save must
    // not clear the directory out of its way.
    fs::create_directories(dir.path() / "c1" / "exports" / "a.wav" / "inside");
    auto saved = save_export(dir.path(), "c1", "a.wav", bytes_of("x"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), system_error_text(std::make_error_code(std::errc::is_a_directory)));
    EXPECT_TRUE(fs::is_directory(dir.path() / "c1" / "exports" / "a.wav" / "inside"));
    // A leftover temporary file from the failed write would appear here as a second name.
    EXPECT_EQ(names_in(dir.path() / "c1" / "exports"), std::vector<std::string>{"a.wav"});
}

}  // namespace
}  // namespace quom
