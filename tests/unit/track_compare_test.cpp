/*
 * Makes a reference signal, damages a copy in a known way and checks that compare_tracks reports
 * just that damage. The small helpers build the signals: sine gives the reference, and slice,
 * joined, cut and the zero helpers derive the damaged track. A Case pairs the two with the
 * expected result, and expect_comparison runs the comparison and checks each count. Positions in
 * jumps and holes are frames of the track, while the offset is a frame of the reference. The last
 * tests cover the one-line description and the picking of one channel.
 */
#include "track_compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace quom::test {
namespace {

// Frames per second, and so also the frame count of one second: 2 * kRate is a two-second signal
// of 96000 frames.
constexpr size_t kRate = 48000;

// A sine played the way the stand-in voice app plays it: the phase carried on in double
// precision from sample to sample. `swell` lets the amplitude rise and fall over seconds,
// which makes every offset in the signal unique; without it the signal repeats itself.
std::vector<float> sine(size_t frames, double frequency, bool swell) {
    std::vector<float> samples(frames);
    double phase = 0.0;
    const double step = 2.0 * std::numbers::pi * frequency / kRate;
    // At 441 Hz a step is about 0.058 radians, far below a full turn, so one subtraction per
    // sample is enough to keep the phase in range.
    for (size_t i = 0; i < frames; ++i) {
        const double seconds = static_cast<double>(i) / kRate;
        // With swell the amplitude moves between 0.10 and 0.25, so it never fades to silence and
        // cannot be mistaken for a hole. Without it the amplitude stays at 0.25.
        const double amplitude = swell ? 0.175 + 0.075 * std::sin(2.0 * std::numbers::pi * 0.7 * seconds) : 0.25;
        samples[i] = static_cast<float>(amplitude * std::sin(phase));
        phase += step;
        if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    }
    return samples;
}

// Takes the half-open range from..to, so slice(reference, 30000, 78000) has 48000 frames. The
// caller must keep from <= to <= size, as nothing is clamped here.
std::vector<float> slice(const std::vector<float>& samples, size_t from, size_t to) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::vector<float> joined(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Drops the frames at..at + frames - 1 and pulls the rest forward, which is why the cases expect a
// negative jump: 64 frames cut at 40037 give {40037, -64}. The range must lie inside the samples.
std::vector<float> cut(const std::vector<float>& samples, size_t at, size_t frames) {
    return joined(slice(samples, 0, at), slice(samples, at + frames, samples.size()));
}

// Makes the track longer: the sample that was at position at moves to at + frames, so what follows
// lies later than in the reference and the expected result is a positive jump.
std::vector<float> with_zeros_inserted(const std::vector<float>& samples, size_t at, size_t frames) {
    return joined(joined(slice(samples, 0, at), std::vector<float>(frames, 0.0F)), slice(samples, at, samples.size()));
}

// Keeps the length, so the samples after the zeros stay where they were. That is the difference
// from with_zeros_inserted: a long enough run here is a hole, with no jump.
std::vector<float> with_zeros_over(std::vector<float> samples, size_t at, size_t frames) {
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(at), frames, 0.0F);
    return samples;
}

// The 16-bit cases still expect full matches, so the comparison has to accept a sample that went
// through this conversion as equal to its float original.
std::vector<float> through_16_bits(std::vector<float> samples) {
    for (float& sample : samples) sample = through_int16(sample);
    return samples;
}

// The offset is the reference frame at which the track's first frame lies: negative when the track
// starts earlier, empty when it was not found. A jump holds its track position, the shift and the
// zeros in it; a hole holds its track position and length. Track frames before or after the
// reference count as outside.
struct Case {
    std::string name;
    std::vector<float> reference;
    std::vector<float> track;
    std::optional<int64_t> offset;
    size_t matched = 0;
    size_t unmatched = 0;
    std::vector<TrackJump> jumps;
    std::vector<TrackHole> holes;
    size_t outside = 0;
};

void expect_comparison(const Case& c) {
    // The cases run in a loop inside one test, so the name is what tells them apart in a failure.
    SCOPED_TRACE(c.name);
    const TrackComparison result = compare_tracks(c.reference, c.track);
    EXPECT_EQ(result.offset, c.offset);
    EXPECT_EQ(result.frames, c.track.size());
    EXPECT_EQ(result.matched, c.matched);
    EXPECT_EQ(result.unmatched, c.unmatched);
    EXPECT_EQ(result.jumps, c.jumps);
    EXPECT_EQ(result.holes, c.holes);
    EXPECT_EQ(result.outside, c.outside);
    // Each track frame must land in exactly one count. For the inserted zeros that is n matched
    // plus 120 unmatched, which equals the track's n + 120 frames.
    EXPECT_EQ(result.matched + result.unmatched + result.hole_frames() + result.outside, result.frames);
}

TEST(TrackCompare, FindsEachKindOfDifferenceInATrackOfAUniqueSignal) {
    const std::vector<float> reference = sine(2 * kRate, 441.0, true);
    const size_t n = reference.size();
    // Where two differences follow each other, the later position counts in the damaged track: the
    // hole at 60000 is placed after 480 frames were already cut. Ten zeros are too short for a
    // hole and count as unmatched instead, while the 300 are a hole and leave the unmatched count
    // at 0.
    const std::vector<Case> cases = {
        {"an identical copy", reference, reference, 0, n, 0, {}, {}},
        {"64 frames cut mid-way", reference, cut(reference, 40037, 64), 0, n - 64, 0, {{40037, -64}}, {}},
        {"120 frames of zeros inserted",
         reference,
         with_zeros_inserted(reference, 40037, 120),
         0,
         n,
         120,
         {{40037, 120, 120}},
         {}},
        {"50 frames played twice",
         reference,
         joined(slice(reference, 0, 40037), slice(reference, 39987, n)),
         0,
         n + 50,
         0,
         {{40037, 50}},
         {}},
        {"300 frames replaced by zeros",
         reference,
         with_zeros_over(reference, 40037, 300),
         0,
         n - 300,
         0,
         {},
         {{40037, 300}}},
        {"a hole shorter than a hole", reference, with_zeros_over(reference, 40037, 10), 0, n - 10, 10, {}, {}},
        {"the track starts inside the reference", reference, slice(reference, 30000, 78000), 30000, 48000, 0, {}, {}},
        {"the track starts before the reference",
         slice(reference, 1000, n),
         reference,
         -1000,
         n - 1000,
         0,
         {},
         {},
         1000},
        {"the reference ends before the track", slice(reference, 0, n - 3000), reference, 0, n - 3000, 0, {}, {}, 3000},
        {"a cut and then a hole",
         reference,
         with_zeros_over(cut(reference, 20000, 480), 60000, 856),
         0,
         n - 480 - 856,
         0,
         {{20000, -480}},
         {{60000, 856}}},
        {"16-bit samples", reference, through_16_bits(reference), 0, n, 0, {}, {}},
        {"16-bit samples with 720 frames cut",
         reference,
         through_16_bits(cut(reference, 50000, 720)),
         0,
         n - 720,
         0,
         {{50000, -720}},
         {}},
        {"zeros at the track's start",
         reference,
         with_zeros_over(slice(reference, 20000, 68000), 0, 500),
         20000,
         47500,
         0,
         {},
         {{0, 500}}},
        {"a signal found nowhere", reference, sine(kRate, 997.0, false), std::nullopt, 0, kRate, {}, {}},
    };
    for (const Case& c : cases) expect_comparison(c);
}

// The voice app's own signal, a sine of constant amplitude, comes back to the same
// samples every 16000 frames at 441 Hz: where the track lies is ambiguous, what happened
// inside it is not.
TEST(TrackCompare, FindsJumpsAndHolesInARepeatingSine) {
    const std::vector<float> reference = sine(2 * kRate, 441.0, false);
    const size_t n = reference.size();
    // The offsets follow from the repeat: 441 Hz makes 147 whole cycles in 16000 frames. The last
    // track was taken from 20000, but is expected at 20000 - 16000 = 4000, where the signal is the
    // same.
    const std::vector<Case> cases = {
        {"an identical copy", reference, reference, 0, n, 0, {}, {}},
        {"64 frames cut mid-way", reference, cut(reference, 40037, 64), 0, n - 64, 0, {{40037, -64}}, {}},
        {"120 frames of zeros inserted",
         reference,
         with_zeros_inserted(reference, 40037, 120),
         0,
         n,
         120,
         {{40037, 120, 120}},
         {}},
        {"300 frames replaced by zeros",
         reference,
         with_zeros_over(reference, 40037, 300),
         0,
         n - 300,
         0,
         {},
         {{40037, 300}}},
        // Longer than the repeat: the zeros could lie before the reference's start, but the
        // track is laid over it.
        {"17000 zeros at the track's start",
         reference,
         with_zeros_over(slice(reference, 20000, 68000), 0, 17000),
         4000,
         48000 - 17000,
         0,
         {},
         {{0, 17000}}},
    };
    for (const Case& c : cases) expect_comparison(c);
    // The 96000-frame reference holds six repeats of 16000 frames, hence six candidates for one
    // track.
    EXPECT_EQ(compare_tracks(reference, slice(reference, 30000, 78000)).candidates, 6U);
}

// The voice app stopped for a while: both recordings hold silence, of other lengths.
TEST(TrackCompare, ALongerOrShorterSilenceIsAJumpNotAHole) {
    const std::vector<float> sound = sine(2 * kRate, 441.0, true);
    const std::vector<float> reference = with_zeros_inserted(sound, 40037, 24000);
    const size_t n = sound.size();
    // Silence present in both recordings counts as matched. With 24200 zeros against 24000, the
    // surplus 200 are unmatched and the jump sits where the silence starts. With 23800, no frame
    // of the track is left over and the jump sits where its silence ends, at 40037 + 23800 =
    // 63837.
    const std::vector<Case> cases = {
        {"the same silence", reference, reference, 0, n + 24000, 0, {}, {}},
        {"200 frames more silence",
         reference,
         with_zeros_inserted(sound, 40037, 24200),
         0,
         n + 24000,
         200,
         {{40037, 200, 200}},
         {}},
        {"200 frames less silence",
         reference,
         with_zeros_inserted(sound, 40037, 23800),
         0,
         n + 23800,
         0,
         {{63837, -200}},
         {}},
    };
    for (const Case& c : cases) expect_comparison(c);
}

// The five samples are wrong but not zero, and what follows them still lies at the same offset, so
// neither a hole nor a jump may be reported.
TEST(TrackCompare, AFewWrongSamplesAreUnmatchedWithoutAJump) {
    const std::vector<float> reference = sine(kRate, 441.0, true);
    std::vector<float> track = reference;
    for (size_t i = 20000; i < 20005; ++i) track[i] += 0.1F;
    const TrackComparison result = compare_tracks(reference, track);
    EXPECT_EQ(result.offset, 0);
    EXPECT_EQ(result.matched, reference.size() - 5);
    EXPECT_EQ(result.unmatched, 5U);
    EXPECT_TRUE(result.jumps.empty());
    EXPECT_TRUE(result.holes.empty());
}

// A jump prints as its signed shift, then its track position, then its zeros in brackets, which
// are left out when there are none. A hole prints as length and position. Empty lists become a
// dash and a missing offset the word none, so the line keeps the same fields for any result.
TEST(TrackCompare, DescribesTheComparisonOnOneLine) {
    TrackComparison result;
    result.offset = 1200;
    result.candidates = 1;
    result.frames = 48000;
    result.matched = 47000;
    result.unmatched = 120;
    result.jumps = {{100, 120, 120}, {9000, -64}};
    result.holes = {{20000, 880}};
    EXPECT_EQ(
        describe(result),
        "offset=1200 candidates=1 frames=48000 matched=47000 unmatched=120 outside=0 jumps=2 holes=1 hole_frames=880 "
        "jump_list=+120@100(120z),-64@9000 hole_list=880@20000");
    EXPECT_EQ(
        describe(TrackComparison{}),
        "offset=none candidates=0 frames=0 matched=0 unmatched=0 outside=0 jumps=0 holes=0 hole_frames=0 jump_list=- "
        "hole_list=-");
}

// Sample i of a channel is at i * channels + channel. A channel number equal to the channel count
// is out of range and gives an empty track.
TEST(TrackCompare, TakesOneChannelOfInterleavedFrames) {
    const std::vector<float> frames = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(channel_of(frames, 2, 0), (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(channel_of(frames, 2, 1), (std::vector<float>{2, 4, 6}));
    EXPECT_TRUE(channel_of(frames, 2, 2).empty());
}

}  // namespace
}  // namespace quom::test
