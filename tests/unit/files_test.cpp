/*
 * Tests how files reach the disk whole or not at all, and how the remains of an interrupted write
 * are recognised and removed. write_file_atomic fills a temporary file beside the target, and the
 * is_temporary_name functions define which names count as such files. remove_crash_leftovers and
 * remove_temporary_files must agree with those names while leaving finished clips and the user's
 * own files alone. The last tests run write_clip_folder, which writes two tracks and a record, and
 * check that a failure takes its folder away again.
 */
#include "quom/files.hpp"

#include "quom/clip.hpp"
#include "quom/clip_capture.hpp"
#include "system_facts.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quom {
namespace {

namespace fs = std::filesystem;
using quom::test::TempDir;

// A set makes comparisons independent of the order in which the directory lists its entries.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Missing parent folders are created, so tests can name nested paths directly. The unnamed stream
// closes at the end of its statement, so the file is complete on return.
void put_file(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(WriteFileAtomic, WritesAndReplacesLeavingOnlyTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    ASSERT_TRUE(write_file_atomic(file, "first").ok());
    ASSERT_TRUE(write_file_atomic(file, "second", Durability::Unsynced).ok());
    EXPECT_EQ(read_whole_file(file), "second");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, TheFileBeingWrittenIsHiddenBesideItsTarget) {
    TempDir dir;
    std::set<std::string> while_writing;
    // The callback runs while the temporary file is open, which is the one moment a test can
    // observe its name.
    auto written = write_file_atomic(dir.path() / "My clip.mp3", [&](std::FILE* file) {
        while_writing = names_in(dir.path());
        return std::fputs("bytes", file) >= 0;
    });
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_EQ(while_writing.size(), 1U);
    const std::string temporary = *while_writing.begin();
    EXPECT_TRUE(temporary.starts_with(".My clip.mp3.tmp-")) << temporary;
    EXPECT_TRUE(is_temporary_name_of(temporary, "My clip.mp3"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"My clip.mp3"});
}

TEST(WriteFileAtomic, AFailedFillKeepsTheOldFileAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path file = dir.path() / "clip.json";
    ASSERT_TRUE(write_file_atomic(file, "old").ok());
    auto written = write_file_atomic(file, [](std::FILE* file_being_written) {
        std::fputs("half", file_being_written);
        // A fill callback reports failure by returning false with errno set; the error text is
        // built from that value, here ENOSPC, number 28. The bytes already written must not reach
        // the old file.
        errno = ENOSPC;
        return false;
    });
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "No space left on device (os error 28)");
    EXPECT_EQ(read_whole_file(file), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"clip.json"});
}

TEST(WriteFileAtomic, AMissingFolderFailsWithTheSystemsText) {
    TempDir dir;
    // The writer does not create the parent folder; callers have to do that first.
    auto written = write_file_atomic(dir.path() / "gone" / "settings.json", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct NameCase {
    const char* name;
    const char* target;  // the file it is a temporary of; "" when none
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class TemporaryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TemporaryName, IsRecognisedOnlyInOurOwnForms) {
    const NameCase& c = GetParam();
    // An empty target marks a name that must not be recognised at all. Every name, recognised or
    // not, must also be refused for the unrelated target "other.wav".
    EXPECT_EQ(is_temporary_name(c.name), std::string_view(c.target) != "");
    if (std::string_view(c.target) != "") {
        EXPECT_TRUE(is_temporary_name_of(c.name, c.target));
    }
    EXPECT_FALSE(is_temporary_name_of(c.name, "other.wav"));
}

// A recognised name is an optional leading dot, the target's name, ".tmp-", digits, a dash and
// more digits, with nothing after. The second case uses 18446744073709551615, the largest 64-bit
// unsigned value. The rejected ones each break one part: a missing number before or after the
// dash, a trailing x, or no target name before ".tmp-".
INSTANTIATE_TEST_SUITE_P(Names, TemporaryName,
                         ::testing::Values(NameCase{".voice.wav.tmp-1234567890-0", "voice.wav"},
                                           NameCase{"voice.wav.tmp-18446744073709551615-12", "voice.wav"},
                                           NameCase{".My clip.mp3.tmp-7-3", "My clip.mp3"}, NameCase{"voice.wav", ""},
                                           NameCase{".hidden", ""}, NameCase{"notes.tmp-draft", ""},
                                           NameCase{"a.tmp-1-", ""}, NameCase{"a.tmp--2", ""}, NameCase{".tmp-1-2", ""},
                                           NameCase{"a.tmp-1-2x", ""}),
                         [](const ::testing::TestParamInfo<NameCase>& param) {
                             // gtest names can't contain the dots and dashes of these file names,
                             // so the case index is used instead.
                             return "case" + std::to_string(param.index);
                         });

// What a crash leaves in the clips folder, and what must stay because it is a clip or the user's.
struct LeftoverCase {
    const char* label;
    // An entry may include a subfolder, as "exports/best.mp3" does; put_file creates it.
    std::vector<const char*> files;  // inside c1000/
    bool removed = false;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.label; }

class CrashLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(CrashLeftovers, GoOnlyWhenTheFolderHoldsNothingButAnUnfinishedClip) {
    const LeftoverCase& c = GetParam();
    TempDir dir;
    const fs::path folder = dir.path() / "c1000";
    fs::create_directories(folder);
    for (const char* file : c.files) put_file(folder / file);
    // A finished clip beside it always stays.
    put_file(dir.path() / "c999" / "clip.json", "{}");
    put_file(dir.path() / "c999" / "voice.wav");

    const auto removed = remove_crash_leftovers(dir.path());

    EXPECT_EQ(fs::exists(folder), !c.removed);
    // For an unfinished clip the result lists the folder itself, not the files that were in it.
    EXPECT_EQ(removed, c.removed ? std::vector<fs::path>{folder} : std::vector<fs::path>{});
    EXPECT_EQ(names_in(dir.path() / "c999"), (std::set<std::string>{"clip.json", "voice.wav"}));
}

// What marks a clip as finished is clip.json: two complete tracks with a half-written record still
// go. One foreign entry is enough to keep the folder, whether a text file, an export, or a
// temporary file whose target is not part of a clip, such as holiday.mp3.
INSTANTIATE_TEST_SUITE_P(
    Folders, CrashLeftovers,
    ::testing::Values(LeftoverCase{"EmptyFolder", {}, true},
                      LeftoverCase{"HalfAVoiceTrack", {".voice.wav.tmp-42-0"}, true},
                      LeftoverCase{"VoiceWrittenMicHalf", {"voice.wav", ".mic.wav.tmp-42-1"}, true},
                      LeftoverCase{"BothTracksRecordHalf", {"voice.wav", "mic.wav", ".clip.json.tmp-42-2"}, true},
                      LeftoverCase{"OlderVisibleTemporaryName", {"voice.wav", "mic.wav.tmp-9876543210-3"}, true},
                      LeftoverCase{"AFinishedClip", {"voice.wav", "mic.wav", "clip.json"}, false},
                      LeftoverCase{"AUsersOwnFile", {"voice.wav", "notes.txt"}, false},
                      LeftoverCase{"AnExport", {"voice.wav", "exports/best.mp3"}, false},
                      LeftoverCase{"TemporaryOfAnotherFile", {".holiday.mp3.tmp-1-2"}, false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& param) { return std::string(param.param.label); });

TEST(CrashLeftovers, FoldersThatAreNoClipsAndLinksAreNeverTouched) {
    TempDir dir;
    // This folder would pass as an unfinished clip by its contents; its name is what protects it.
    put_file(dir.path() / "holiday" / "voice.wav");
    fs::create_directories(dir.path() / "elsewhere" / "c5");
    std::error_code refused;
    // The link's target is an empty folder, which would be removed if it were a real c5. Its
    // survival therefore shows that links are left alone. Where the user may not create links, the
    // test is skipped.
    fs::create_directory_symlink(dir.path() / "elsewhere" / "c5", dir.path() / "c5", refused);
    if (refused) GTEST_SKIP() << "this system makes no symbolic links for this user: " << refused.message();
    put_file(dir.path() / "c6" / "clip.json", "{}");
    // A link to a file under a clip-like name covers the other kind of link.
    fs::create_symlink(dir.path() / "holiday" / "voice.wav", dir.path() / "c7");

    EXPECT_TRUE(remove_crash_leftovers(dir.path()).empty());
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"holiday", "elsewhere", "c5", "c6", "c7"}));
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "c5"));
}

TEST(CrashLeftovers, HalfWrittenExportsGoAndFinishedOnesStay) {
    TempDir dir;
    const fs::path exports = dir.path() / "c1000" / "exports";
    // The clip is finished, so its folder stays and the cleanup has to look inside exports for
    // single files.
    put_file(dir.path() / "c1000" / "clip.json", "{}");
    put_file(exports / "best.mp3");
    put_file(exports / ".best.mp3.tmp-42-0");
    put_file(exports / "older.wav.tmp-42-1");

    const auto removed = remove_crash_leftovers(dir.path());

    // Compared as sets because the order of removal is not part of the contract.
    EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()),
              (std::set<fs::path>{exports / ".best.mp3.tmp-42-0", exports / "older.wav.tmp-42-1"}));
    EXPECT_EQ(names_in(exports), std::set<std::string>{"best.mp3"});
}

TEST(RemoveTemporaryFiles, TakesOurTemporaryFilesAndNothingElse) {
    TempDir dir;
    put_file(dir.path() / "settings.json");
    put_file(dir.path() / ".settings.json.tmp-1-0");
    put_file(dir.path() / "settings.json.tmp-1-1");
    put_file(dir.path() / ".hidden");

    // Both forms are counted, with the leading dot and without it; ".hidden" has the dot but no
    // temporary suffix.
    EXPECT_EQ(remove_temporary_files(dir.path()).size(), 2U);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"settings.json", ".hidden"}));
}

TEST(WriteClipFolder, AFailedWriteRemovesTheWholeClipFolderBeforeReporting) {
    if (auto reason = test::FileSizeLimit::unsupported()) GTEST_SKIP() << *reason;
    TempDir dir;
    const fs::path clips = dir.path() / "clips";
    fs::create_directories(clips);
    // The voice track fits (68 + 400,000 bytes), the mic track does not.
    const std::vector<float> voice(100'000, 0.25F);
    // One million floats need 4,000,000 bytes, well over the limit of 1,000,000 set below, so the
    // failure comes after the first track is already on disk.
    const std::vector<float> mic(1'000'000, 0.25F);
    // Declared outside the block so that the result outlives the limit; the placeholder error is
    // overwritten by the call.
    Result<Clip> saved = Error{"not run"};
    {
        // The limit holds for this block alone. It has to be gone before the second attempt, which
        // writes the same large track.
        test::FileSizeLimit limit(1'000'000);
        ASSERT_TRUE(limit.applied());
        saved = write_clip_folder(clips, voice, mic, "Mumble", 1000);
    }
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Couldn't save the clip: File too large (os error 27)");
    EXPECT_TRUE(fs::is_empty(clips));

    // With room again the same request saves a whole clip.
    auto again = write_clip_folder(clips, voice, mic, "Mumble", 1000);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(names_in(clips / "c1000"), (std::set<std::string>{"voice.wav", "mic.wav", "clip.json"}));
}

TEST(WriteClipFolder, UnsyncedWritesGiveTheSameClip) {
    TempDir dir;
    const std::vector<float> track(9'600, 0.5F);
    // Different parent folders let both clips have the same time and so the same id. Their records
    // can then match byte for byte, which also means that a record can't contain the path it was
    // written to.
    auto synced = write_clip_folder(dir.path() / "a", track, track, "Mumble", 1000, Durability::Synced);
    auto unsynced = write_clip_folder(dir.path() / "b", track, track, "Mumble", 1000, Durability::Unsynced);
    ASSERT_TRUE(synced.ok() && unsynced.ok());
    EXPECT_EQ(read_whole_file(dir.path() / "a" / "c1000" / "voice.wav"),
              read_whole_file(dir.path() / "b" / "c1000" / "voice.wav"));
    EXPECT_EQ(read_whole_file(dir.path() / "a" / "c1000" / "clip.json"),
              read_whole_file(dir.path() / "b" / "c1000" / "clip.json"));
}

}  // namespace
}  // namespace quom
