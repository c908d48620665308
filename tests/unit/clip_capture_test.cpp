/*
 * Cuts clips from the voice and mic rings of a test app and checks what lands on disk: the bytes
 * of both tracks, the JSON record beside them, the id taken from the clock and the event sent to
 * the shell. Most tests build a LiveApp, call clip() and read the new folder back through the
 * small helpers at the top. The failure tests check the returned error together with the "blocked"
 * event. The last two run threads against one app: requests that must not share an id, and cuts
 * taken while a writer fills the rings.
 */
#include "quom/clip_capture.hpp"

#include "quom/files.hpp"
#include "quom/ring.hpp"
#include "quom/wav.hpp"
#include "eventually.hpp"
#include "test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quom {
namespace {

namespace fs = std::filesystem;
using quom::test::eventually;
using quom::test::TempDir;
using quom::test::TestApp;

constexpr uint64_t kNowMs = 1'765'543'210'123ULL;

// Builds the value from the lowest byte up, the order WAV sizes are stored in, whatever the byte
// order of the host: 04 01 00 00 gives 4 + 256 = 260. The caller makes sure that four bytes follow
// the offset.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    // Without the step through uint8_t, a byte of 0x80 or more would widen with its sign where
    // char is signed and set all the higher bits.
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return value;
}

std::string file_bytes(const fs::path& path) {
    auto bytes = read_whole_file(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes.value_or("");
}

// The samples of a track file, after its 68-byte header.
std::vector<float> track_samples(const fs::path& path) {
    const std::string bytes = file_bytes(path);
    // A file shorter than the header would otherwise wrap the unsigned subtraction below into a
    // huge sample count.
    if (bytes.size() < kWavHeaderSize) return {};
    std::vector<float> samples((bytes.size() - kWavHeaderSize) / 4);
    std::memcpy(samples.data(), bytes.data() + kWavHeaderSize, samples.size() * 4);
    return samples;
}

// Returns a set because directory order is unspecified. A missing folder makes the iterator throw,
// which fails the calling test.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Compared as a whole set, so a temporary file left in a clip folder fails a test just as a
// missing track does.
const std::set<std::string> kClipFiles = {"clip.json", "mic.wav", "voice.wav"};

// A recording app with rings of the buffer length, like after a capture start.
struct LiveApp : TestApp {
    explicit LiveApp(uint32_t buffer_seconds = 30) {
        Settings settings = app->settings();
        settings.seconds = buffer_seconds;
        app->replace_settings(settings);
        pretend_recording();
        clock.set_system_ms(kNowMs);
    }
};

struct RequestCase {
    std::string name;
    uint32_t requested;
    uint32_t seconds;
    uint32_t samples;  // per track: 96,000 a second
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the struct's raw bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class ClipRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ClipRequest, CutsTheBufferOrLessIntoBothTracks) {
    LiveApp t;
    auto saved = clip(*t.app, GetParam().requested);
    ASSERT_TRUE(saved.ok()) << saved.error();

    const uint32_t samples = GetParam().samples;
    EXPECT_EQ(saved->seconds, static_cast<float>(GetParam().seconds));
    for (const char* track : {"voice.wav", "mic.wav"}) {
        SCOPED_TRACE(track);
        const std::string bytes = file_bytes(fs::path(saved->dir) / track);
        ASSERT_EQ(bytes.size(), kWavHeaderSize + samples * 4U);
        // The RIFF size leaves out the first 8 bytes of the file, so 68 - 8 = 60 header bytes are
        // added to the samples. The 10-second request gives 3,840,000 + 60.
        EXPECT_EQ(u32_at(bytes, 4), samples * 4U + 60);
        EXPECT_EQ(u32_at(bytes, 64), samples * 4U);
    }
}

// Requests of 0 and of 60 seconds both end at the 30 the buffer holds; 10 gives 10 × 96,000 =
// 960,000 samples. The names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(ThirtySecondBuffer, ClipRequest,
                         ::testing::Values(RequestCase{"ZeroMeansTheWholeBuffer", 0, 30, 2'880'000},
                                           RequestCase{"ShorterRequest", 10, 10, 960'000},
                                           RequestCase{"WholeBufferExactly", 30, 30, 2'880'000},
                                           RequestCase{"LongerThanTheBuffer", 60, 30, 2'880'000}),
                         [](const ::testing::TestParamInfo<RequestCase>& param_info) { return param_info.param.name; });

// Writes the sizes out instead of leaning on kWavHeaderSize: 30 × 96,000 samples × 4 bytes =
// 11,520,000, plus 68 for the header.
TEST(Clip, WholeThirtySecondBufferHasTheExactSizes) {
    LiveApp t;
    auto saved = clip(*t.app, 0);
    ASSERT_TRUE(saved.ok()) << saved.error();
    const std::string bytes = file_bytes(fs::path(saved->dir) / "voice.wav");
    EXPECT_EQ(bytes.size(), 11'520'068U);
    EXPECT_EQ(u32_at(bytes, 4), 11'520'060U);
    EXPECT_EQ(u32_at(bytes, 64), 11'520'000U);
    EXPECT_EQ(saved->seconds, 30.0F);
}

TEST(Clip, SavesTheNewestAudioOfBothTracksWithRecordAndFeedback) {
    LiveApp t;
    // Three seconds recorded since the rings were sized: the rest of the clip is silence.
    std::vector<float> voice(3 * kSamplesPerSecond);
    std::vector<float> mic(3 * kSamplesPerSecond);
    for (size_t i = 0; i < voice.size(); ++i) {
        voice[i] = i % 4 < 2 ? 0.5F : -0.5F;
        mic[i] = static_cast<float>(i % 1000) / 4000.0F;  // up to 0.24975
    }
    t.app->voice->write(voice);
    t.app->mic->write(mic);

    auto saved = clip(*t.app, 0);
    ASSERT_TRUE(saved.ok()) << saved.error();
    const fs::path folder = t.clips() / "c1765543210123";
    EXPECT_EQ(saved->id, "c1765543210123");
    EXPECT_EQ(saved->created_at, kNowMs);
    EXPECT_EQ(saved->dir, path_text(folder));
    EXPECT_EQ(saved->app, "Discord");
    EXPECT_EQ(saved->title, "");
    EXPECT_FALSE(saved->starred);
    EXPECT_FALSE(saved->url.has_value());

    // The newest audio must sit at the end of a clip of full length, behind 27 seconds of zeros.
    // The files hold 32-bit floats, so exact comparison works.
    std::vector<float> expected_voice(27 * kSamplesPerSecond, 0.0F);
    expected_voice.insert(expected_voice.end(), voice.begin(), voice.end());
    std::vector<float> expected_mic(27 * kSamplesPerSecond, 0.0F);
    expected_mic.insert(expected_mic.end(), mic.begin(), mic.end());
    EXPECT_EQ(track_samples(folder / "voice.wav"), expected_voice);
    EXPECT_EQ(track_samples(folder / "mic.wav"), expected_mic);

    // The last 3 of 30 seconds are the last 16 of 160 bins.
    std::vector<uint8_t> peaks_voice(144, 0);
    // A bin covers 2,880,000 / 160 = 18,000 samples, and a level of 0.5 counts as 50.
    peaks_voice.resize(160, 50);
    std::vector<uint8_t> peaks_mic(144, 0);
    // Every bin spans 18 full runs of the ramp, so each one holds its top value. On the scale of
    // the peaks that is 24.975, and 25 shows that it is rounded, not cut to 24.
    peaks_mic.resize(160, 25);
    EXPECT_EQ(saved->peaks_voice, peaks_voice);
    EXPECT_EQ(saved->peaks_mic, peaks_mic);

    // The stored record is the result without its folder path.
    EXPECT_EQ(names_in(folder), kClipFiles);
    Clip stored = saved.value();
    stored.dir = "";
    EXPECT_EQ(file_bytes(folder / kClipFileName), clip_file_text(stored));
    // read_clip takes dir from the folder it is given, so the record read back equals the result
    // although the file stores an empty dir.
    EXPECT_EQ(read_clip(folder), saved.value());

    const auto clipped = t.shell.events_named("clipped");
    ASSERT_EQ(clipped.size(), 1U);
    EXPECT_EQ(clipped[0].payload["kind"], "clip");
    EXPECT_EQ(clipped[0].payload["sound"], true);
    EXPECT_EQ(clipped[0].payload["clip"]["id"], "c1765543210123");
    EXPECT_EQ(clipped[0].payload["clip"]["dir"], path_text(folder));
    EXPECT_EQ(t.shell.toast_shows(), 1);
}

TEST(Clip, FeedbackCarriesTheSoundSettingAndDesktopLabel) {
    LiveApp t;
    Settings settings = t.app->settings();
    settings.sound = false;
    settings.app = "*desktop*";
    t.app->replace_settings(settings);
    auto saved = clip(*t.app, 5);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->app, "Desktop audio");
    const auto clipped = t.shell.events_named("clipped");
    ASSERT_EQ(clipped.size(), 1U);
    EXPECT_EQ(clipped[0].payload["sound"], false);
}

TEST(Clip, PausedCaptureIsRefusedAndWritesNothing) {
    LiveApp t;
    // The voice track alone decides whether capture counts as paused: the next test clips with the
    // mic off.
    t.app->voice->set_status(SourceState::Off, "");
    auto saved = clip(*t.app, 0);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Capture is paused");
    // The refusal must come before the clips folder is made, so not even an empty folder stays
    // behind.
    EXPECT_FALSE(fs::exists(t.clips()));

    const auto clipped = t.shell.events_named("clipped");
    ASSERT_EQ(clipped.size(), 1U);
    EXPECT_EQ(clipped[0].payload, (Json{{"kind", "blocked"}, {"message", "Capture is paused"}}));
}

TEST(Clip, WaitingSourcesStillClip) {
    LiveApp t;
    t.app->voice->set_status(SourceState::Waiting, "Waiting for Discord to open");
    t.app->mic->set_status(SourceState::Off, "");
    auto saved = clip(*t.app, 5);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(names_in(saved->dir), kClipFiles);
}

TEST(Clip, MissingClipsFolderIsCreatedWithItsParents) {
    LiveApp t;
    Settings settings = t.app->settings();
    settings.folder = (t.dir.path() / "Music" / "QUOM" / "clips").string();
    t.app->replace_settings(settings);
    ASSERT_FALSE(fs::exists(t.dir.path() / "Music"));

    auto saved = clip(*t.app, 5);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(fs::path(saved->dir), t.dir.path() / "Music" / "QUOM" / "clips" / "c1765543210123");
    EXPECT_EQ(names_in(saved->dir), kClipFiles);
}

TEST(Clip, ClipsFolderThatCannotBeCreatedFailsWithTheSystemText) {
    LiveApp t;
    const fs::path file = t.dir.path() / "not-a-folder";
    std::ofstream(file) << "x";
    Settings settings = t.app->settings();
    // A path below a plain file can't become a folder even with full rights, so the failure
    // doesn't depend on who runs the test.
    settings.folder = (file / "clips").string();
    t.app->replace_settings(settings);

    auto saved = clip(*t.app, 5);
    ASSERT_FALSE(saved.ok());
    const std::string expected =
        "Couldn't save the clip: " + system_error_text(std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(saved.error(), expected);
    const auto clipped = t.shell.events_named("clipped");
    ASSERT_EQ(clipped.size(), 1U);
    EXPECT_EQ(clipped[0].payload, (Json{{"kind", "blocked"}, {"message", expected}}));
}

TEST(Clip, OnlyFoldersWithTheirRecordAreListed) {
    LiveApp t;
    auto saved = clip(*t.app, 5);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // A clip cut short before its record was written: the track files but no clip.json.
    const fs::path unfinished = t.clips() / "c1765543210000";
    fs::create_directories(unfinished);
    fs::copy_file(fs::path(saved->dir) / "voice.wav", unfinished / "voice.wav");
    fs::copy_file(fs::path(saved->dir) / "mic.wav", unfinished / "mic.wav");

    // The unfinished folder has a well-formed id and both tracks, so the absence of clip.json is
    // all that keeps it out.
    const auto listed = list_clips(t.clips());
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0], saved.value());
}

TEST(WriteClipFolder, TakenMillisecondMovesToTheNextFreeOne) {
    TempDir dir;
    const fs::path clips = dir.path() / "clips";
    fs::create_directories(clips / "c1000");
    // A plain file takes the name as much as a folder does, so 1000 and 1001 are both in use and
    // 1002 is the first free one. created_at has to move along with the id.
    std::ofstream(clips / "c1001") << "not a clip";
    const std::vector<float> track(960, 0.25F);

    auto saved = write_clip_folder(clips, track, track, "Mumble", 1000);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->id, "c1002");
    EXPECT_EQ(saved->created_at, 1002U);
    EXPECT_EQ(saved->seconds, 0.01F);
    EXPECT_EQ(fs::path(saved->dir), clips / "c1002");
    EXPECT_EQ(names_in(clips / "c1002"), kClipFiles);
    EXPECT_TRUE(fs::is_empty(clips / "c1000"));
}

TEST(Clip, RequestsInTheSameMillisecondGetFoldersOfTheirOwn) {
    LiveApp t(5);
    constexpr int kRequests = 16;
    // Sized before the threads start, so each thread writes an element of its own and the vector
    // doesn't reallocate under them.
    std::vector<Result<Clip>> results(kRequests, Error{"not run"});
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) threads.emplace_back([&, i] { results[i] = clip(*t.app, 1); });
    for (auto& thread : threads) thread.join();

    std::set<std::string> ids;
    for (const auto& saved : results) {
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved->id, "c" + std::to_string(saved->created_at));
        EXPECT_EQ(fs::path(saved->dir).filename().string(), saved->id);
        EXPECT_EQ(names_in(saved->dir), kClipFiles);
        EXPECT_EQ(read_clip(saved->dir), saved.value());
        ids.insert(saved->id);
    }
    std::set<std::string> expected;
    // The clock stands still, so the 16 requests must take kNowMs to kNowMs + 15 without a gap. A
    // shared id would leave the set too small.
    for (uint64_t ms = kNowMs; ms < kNowMs + kRequests; ++ms) expected.insert("c" + std::to_string(ms));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(list_clips(t.clips()).size(), static_cast<size_t>(kRequests));
}

// Frame k of the racing writer carries the value 1 + k mod 2^20 in both channels and
// both tracks; silence (0) is only ever at the start of a cut.
constexpr uint64_t kPatternPeriod = 1 << 20;
constexpr size_t kBlockFrames = 960;

// A float holds every whole number up to 2^24 exactly, so these values survive the trip through
// the file. None of them is 0, which keeps them apart from silence.
float pattern(uint64_t frame) { return static_cast<float>(1 + frame % kPatternPeriod); }

// Checks a cut is whole: leading silence, then consecutive frames. Returns the newest frame's value.
uint64_t check_whole(const std::vector<float>& samples) {
    size_t at = 0;
    while (at < samples.size() && samples[at] == 0.0F) ++at;
    EXPECT_EQ(at % 2, 0U) << "silence ends inside a frame";
    uint64_t previous = 0;
    for (; at + 1 < samples.size(); at += 2) {
        const auto value = static_cast<uint64_t>(samples[at]);
        EXPECT_EQ(samples[at + 1], samples[at]) << "frame torn at sample " << at;
        // The modulo covers the wrap: after 5 comes 5 + 1 = 6, and after 1,048,576 comes 0 + 1 =
        // 1. previous is 0 only before the first frame, which has nothing to follow.
        if (previous != 0 && value != previous % kPatternPeriod + 1) {
            ADD_FAILURE() << "frames out of order at sample " << at << ": " << previous << " then " << value;
            return 0;
        }
        previous = value;
    }
    return previous;
}

TEST(Clip, ClipsTakenWhileTheTracksAreWrittenAreWholeAndInStep) {
    LiveApp t(5);
    std::atomic<bool> stop{false};
    // Writes one block into the voice track, then the same block into the mic track.
    std::jthread writer([&] {
        std::vector<float> block(2 * kBlockFrames);
        for (uint64_t frame = 0; !stop.load(); frame += kBlockFrames) {
            // Both channels get the same value, so a cut that splits a frame shows up as an
            // unequal pair.
            for (size_t i = 0; i < kBlockFrames; ++i) block[2 * i] = block[2 * i + 1] = pattern(frame + i);
            t.app->voice->write(block);
            t.app->mic->write(block);
        }
    });
    // Stops the writer however the test ends; the thread joins itself after.
    struct StopWriter {
        std::atomic<bool>& stop;
        // Locals are destroyed in reverse order, so this runs before the destructor of `writer`,
        // which joins. The lambda takes no stop_token, so the jthread's own stop request wouldn't
        // end its loop, and a failed ASSERT would hang in the join.
        ~StopWriter() { stop = true; }
    } stop_writer{stop};
    // The writer has filled more than a clip's length before the first cut.
    ASSERT_TRUE(
        eventually([&] { return t.app->mic->last(2).front() != 0.0F && t.app->voice->last(2).front() != 0.0F; }));

    std::set<uint64_t> ends;
    for (int i = 0; i < 12; ++i) {
        t.clock.set_system_ms(kNowMs + static_cast<uint64_t>(i));
        auto saved = clip(*t.app, 0);
        ASSERT_TRUE(saved.ok()) << saved.error();
        const uint64_t voice_end = check_whole(track_samples(fs::path(saved->dir) / "voice.wav"));
        const uint64_t mic_end = check_whole(track_samples(fs::path(saved->dir) / "mic.wav"));
        // The voice track is cut first, so the mic may lack at most the block being written.
        const uint64_t behind = (voice_end + kPatternPeriod - mic_end) % kPatternPeriod;
        // Adding the period first keeps the unsigned difference right across a wrap. With voice at
        // 704 and mic at 1,048,320, (704 + 1,048,576 - 1,048,320) % 1,048,576 = 960, one block. A
        // mic one block ahead gives 1,047,616 and fails.
        EXPECT_TRUE(behind == 0 || behind == kBlockFrames) << "voice ends at " << voice_end << ", mic at " << mic_end;
        EXPECT_NE(voice_end, 0u) << "a cut of silence proves nothing";
        ends.insert(voice_end);
    }
    // The writer went on between the cuts, so they were taken while it wrote.
    EXPECT_GT(ends.size(), 1u);
}

}  // namespace
}  // namespace quom
