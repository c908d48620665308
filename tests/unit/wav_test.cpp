/*
 * Checks both uses of a recorded track of interleaved stereo floats: writing it as a WAV file and
 * reducing it to the bars of a level display. The file tests share a fixture with a folder of
 * their own, write through write_track_wav and compare the raw bytes with a stored file, with the
 * header function or with what an external tool reads. The peak tests work in memory and compare
 * the whole array of bins with one worked out by hand.
 */
#include "quom/wav.hpp"

#include "quom/files.hpp"
#include "quom/ring.hpp"
#include "system_facts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quom {
namespace {

namespace fs = std::filesystem;

class TrackWav : public testing::Test {
protected:
    void SetUp() override {
        // The random number keeps two runs at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("quom-wav-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// An unreadable file gives an empty string and also records a failure. Without that record, two
// missing files would compare as equal.
std::string bytes_of(const fs::path& path) {
    auto text = read_whole_file(path);
    EXPECT_TRUE(text.has_value()) << path;
    return text.value_or("");
}

TEST_F(TrackWav, TwoFramesMatchTheReferenceFileByteForByte) {
    const fs::path path = dir_ / "voice.wav";
    // Four samples are two frames, left before right.
    const std::vector<float> samples = {0.5F, -0.25F, 1.0F, -1.0F};
    ASSERT_TRUE(write_track_wav(path, samples).ok());
    EXPECT_EQ(bytes_of(path), bytes_of(fs::path(QUOM_FIXTURES_DIR) / "wav" / "two_frames.wav"));
}

TEST_F(TrackWav, HeaderIsTheSameAsTheWrittenFileStart) {
    const fs::path path = dir_ / "mic.wav";
    ASSERT_TRUE(write_track_wav(path, std::vector<float>(10, 0.0F)).ok());
    // The argument counts samples, not frames: it is the same ten as the length of the vector
    // written above.
    const auto header = track_wav_header(10);
    EXPECT_EQ(bytes_of(path).substr(0, kWavHeaderSize), std::string(header.begin(), header.end()));
}

TEST_F(TrackWav, EmptyTrackIsAHeaderWithNoData) {
    const fs::path path = dir_ / "voice.wav";
    ASSERT_TRUE(write_track_wav(path, {}).ok());
    const std::string bytes = bytes_of(path);
    ASSERT_EQ(bytes.size(), kWavHeaderSize);
    // The size field holds 0x3c = 60, the file's 68 bytes less the 8 of the RIFF tag and the field
    // itself. The explicit length of 8 is needed because the text contains zero bytes, at which a
    // plain literal would end.
    EXPECT_EQ(bytes.substr(0, 8), std::string("RIFF\x3c\x00\x00\x00", 8));
    EXPECT_EQ(bytes.substr(60, 8), std::string("data\x00\x00\x00\x00", 8));
}

// The first file is longer than the second, so bytes left over from it would break the comparison.
// The folder must then hold one entry, which a forgotten temporary file would make two.
TEST_F(TrackWav, ReplacesAnOlderFileAndLeavesNoTemporaryBehind) {
    const fs::path path = dir_ / "voice.wav";
    ASSERT_TRUE(write_track_wav(path, std::vector<float>(1000, 0.25F)).ok());
    ASSERT_TRUE(write_track_wav(path, std::vector<float>{0.5F, -0.25F, 1.0F, -1.0F}).ok());
    EXPECT_EQ(bytes_of(path), bytes_of(fs::path(QUOM_FIXTURES_DIR) / "wav" / "two_frames.wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The parent folder is not created on the way: the write fails, and its error is the system's own
// text for a missing file or folder.
TEST_F(TrackWav, MissingFolderGivesTheSystemText) {
    const auto written = write_track_wav(dir_ / "absent" / "voice.wav", std::vector<float>(4, 0.0F));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
}

// Returns what the command prints, without the line ends at its close, so that "2" can be compared
// directly. The exit status is dropped, and a pipe that cannot be opened gives an empty string.
// The deleter closes the pipe on each way out.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "";
    std::string out;
    std::array<char, 256> piece{};
    while (fgets(piece.data(), piece.size(), pipe.get()) != nullptr) out += piece.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(TrackWav, OneSecondReadsBackAsStereoFloatAt48k) {
    // Both checks skip the test instead of failing it, because the tool that reads the file back
    // is not part of the project.
    if (auto reason = test::posix_shell_missing()) GTEST_SKIP() << *reason;
    if (std::system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    // One second is 48000 frames of two samples each. The tool reports the length per channel,
    // hence 48000 below, while the file size counts both channels at 4 bytes a sample.
    std::vector<float> samples(kSamplesPerSecond);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01F) * 0.5F;
    const fs::path path = dir_ / "voice.wav";
    ASSERT_TRUE(write_track_wav(path, samples).ok());

    const std::string file = "'" + path.string() + "' 2>/dev/null";
    EXPECT_EQ(run("soxi -c " + file), "2");
    EXPECT_EQ(run("soxi -r " + file), "48000");
    EXPECT_EQ(run("soxi -b " + file), "32");
    EXPECT_EQ(run("soxi -e " + file), "Floating Point PCM");
    EXPECT_EQ(run("soxi -s " + file), "48000");
    EXPECT_EQ(fs::file_size(path), kWavHeaderSize + samples.size() * 4);
}

// Peaks ------------------------------------------------------------------------------

std::array<uint8_t, kPeakBins> all(uint8_t value) {
    std::array<uint8_t, kPeakBins> peaks{};
    peaks.fill(value);
    return peaks;
}

// The level is a linear amplitude with full scale at 1.0, and the bin is that level as a whole
// number from 0 to 100.
struct LevelCase {
    std::string name;
    float level;
    uint8_t bin;
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class TrackPeaksLevel : public testing::TestWithParam<LevelCase> {};

// A whole second at one level, in both channels with opposite signs.
TEST_P(TrackPeaksLevel, EveryBinShowsTheLevel) {
    std::vector<float> samples(kSamplesPerSecond);
    // Even indexes are the left channel and odd ones the right, so the right one carries the
    // negated level. The sign must not matter.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? GetParam().level : -GetParam().level;
    EXPECT_EQ(track_peaks(samples), all(GetParam().bin));
}

// A fraction is rounded up: 0.004 is 0.4 of a step and gives 1, so a very quiet track still
// differs from silence. Levels above full scale, infinity included, stop at 100.
INSTANTIATE_TEST_SUITE_P(Levels, TrackPeaksLevel,
                         testing::Values(LevelCase{"Silence", 0.0F, 0}, LevelCase{"SmallestStepRoundsUp", 0.004F, 1},
                                         LevelCase{"Half", 0.5F, 50}, LevelCase{"FullScale", 1.0F, 100},
                                         LevelCase{"BeyondFullScale", 3.0F, 100},
                                         LevelCase{"Infinity", std::numeric_limits<float>::infinity(), 100}),
                         [](const testing::TestParamInfo<LevelCase>& param_info) { return param_info.param.name; });

TEST(TrackPeaks, EachBinIsTheLoudestSampleOfItsStretch) {
    // 1,600 frames: bin i covers frames 10 i … 10 i + 9.
    std::vector<float> samples(3200, 0.0F);
    // With 20 samples to a bin, bin 3 starts at sample 60, so this is 61. Its 87.5 rounds up to
    // 88. Samples 159 and 160 below lie on either side of the border between bins 7 and 8, and
    // 0.255 gives 26.
    samples[2 * 10 * 3 + 1] = -0.875F;  // bin 3, right channel
    samples[2 * 10 * 7 + 19] = 0.255F;  // last sample of bin 7
    samples[2 * 10 * 8] = 0.01F;        // first sample of bin 8
    auto expected = all(0);
    expected[3] = 88;
    expected[7] = 26;
    expected[8] = 1;
    EXPECT_EQ(track_peaks(samples), expected);
}

// Sample 5 belongs to bin 0, whose other samples are not numbers. The one real value must still
// come through, and bins without a real value show 0.
TEST(TrackPeaks, NaNIsIgnored) {
    std::vector<float> samples(3200, std::numeric_limits<float>::quiet_NaN());
    samples[5] = 0.25F;
    auto expected = all(0);
    expected[0] = 25;
    EXPECT_EQ(track_peaks(samples), expected);
}

TEST(TrackPeaks, EmptyTrackIsAllZero) { EXPECT_EQ(track_peaks({}), all(0)); }

TEST(TrackPeaks, TracksShorterThanTheBinsRepeatTheirFrames) {
    // Two frames: bins 0 … 79 start at frame 0, bins 80 … 159 at frame 1. A bin that
    // would be empty still covers at least the sample it starts at.
    const std::vector<float> two_frames = {0.125F, 0.25F, 0.375F, -0.5F};
    std::array<uint8_t, kPeakBins> expected{};
    // A bin runs from frame bin * 2 / 160 to frame (bin + 1) * 2 / 160, both rounded down. For bin
    // 0 both are 0, so it falls back to its first sample: 0.125 gives 13. Bin 79 runs from 0 to 1
    // and takes in the right sample as well, giving 25. Bins 80 and 159 do the same with the
    // second frame.
    for (size_t bin = 0; bin < kPeakBins; ++bin) {
        if (bin < 79)
            expected[bin] = 13;  // sample 0 alone
        else if (bin == 79)
            expected[bin] = 25;  // frame 0 up to where frame 1 starts
        else if (bin < 159)
            expected[bin] = 38;  // sample 2 alone
        else
            expected[bin] = 50;  // the whole last frame
    }
    EXPECT_EQ(track_peaks(two_frames), expected);
}

// Each bin starts at frame 0, and just the last one ends at frame 1. The others see the left
// sample alone, while the last sees -0.75 too and shows 75.
TEST(TrackPeaks, OneFrameFillsEveryBin) {
    auto expected = all(50);
    expected[kPeakBins - 1] = 75;  // the only bin reaching past the left sample
    EXPECT_EQ(track_peaks(std::vector<float>{0.5F, -0.75F}), expected);
}

}  // namespace
}  // namespace quom
