// Mixing playback streams of one app that arrive in pieces on their own schedules.

#include "stream_mixer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quom::linux_platform {
namespace {

// `frames` stereo frames all of one value.
std::vector<float> frames_of(size_t frames, float value) {
    // A frame holds a left and a right sample, hence twice as many values as frames.
    return std::vector<float>(frames * 2, value);
}

// Starts from an empty vector, so the result is just what this one take() released.
std::vector<float> taken(StreamMixer& mixer) {
    std::vector<float> out;
    mixer.take(out);
    return out;
}

// Three frames with six different values would reveal swapped channels or scaling. The second take
// is empty because released audio leaves the mixer.
TEST(StreamMixer, OneInputPassesStraightThrough) {
    StreamMixer mixer(100);
    mixer.add_input(7);
    std::vector<float> piece{0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f};

    mixer.push(7, piece);

    EXPECT_EQ(taken(mixer), piece);
    EXPECT_TRUE(taken(mixer).empty());
}

// 0.25, 0.5 and 0.75 are exact in binary floating point, so the sums can be compared without a
// tolerance.
TEST(StreamMixer, InputsAtTheSamePlaceAreSummed) {
    StreamMixer mixer(100);
    mixer.add_input(1);
    mixer.add_input(2);

    mixer.push(1, frames_of(4, 0.25f));
    mixer.push(2, frames_of(4, 0.5f));

    EXPECT_EQ(taken(mixer), frames_of(4, 0.75f));
}

// The lag of 6 frames is within the limit of 100, so the mix stops at the slower input's 4 frames
// and the rest waits for its partner.
TEST(StreamMixer, WaitsForAnInputThatIsSlightlyBehind) {
    StreamMixer mixer(100);
    mixer.add_input(1);
    mixer.add_input(2);
    mixer.push(1, frames_of(10, 0.25f));
    mixer.push(2, frames_of(4, 0.5f));

    EXPECT_EQ(taken(mixer), frames_of(4, 0.75f));

    mixer.push(2, frames_of(6, 0.5f));
    EXPECT_EQ(taken(mixer), frames_of(6, 0.75f));
}

// The limit is 3 frames: with one input at 10 and the other at 0, the mix goes out up to 10 - 3 =
// 7.
TEST(StreamMixer, AnInputFarBehindNoLongerHoldsTheMixBack) {
    StreamMixer mixer(3);
    mixer.add_input(1);
    mixer.add_input(2);
    mixer.push(1, frames_of(10, 0.25f));

    // Frames 0..6 go out; input 2 is taken as silent there and continues at frame 7.
    EXPECT_EQ(taken(mixer), frames_of(7, 0.25f));

    mixer.push(2, frames_of(3, 0.5f));
    EXPECT_EQ(taken(mixer), frames_of(3, 0.75f));
}

TEST(StreamMixer, ARemovedInputKeepsWhatItGaveAndStopsHoldingBack) {
    StreamMixer mixer(100);
    mixer.add_input(1);
    mixer.add_input(2);
    mixer.push(1, frames_of(6, 0.25f));
    mixer.push(2, frames_of(2, 0.5f));
    EXPECT_EQ(taken(mixer), frames_of(2, 0.75f));

    mixer.remove_input(2);

    EXPECT_FALSE(mixer.has_input(2));
    EXPECT_EQ(taken(mixer), frames_of(4, 0.25f));
}

// The new input starts at frame 5, where the first one stands, so the next two frames of both are
// summed.
TEST(StreamMixer, ALateInputJoinsAtTheNewestPlace) {
    StreamMixer mixer(100);
    mixer.add_input(1);
    mixer.push(1, frames_of(5, 0.25f));
    EXPECT_EQ(taken(mixer), frames_of(5, 0.25f));

    mixer.add_input(2);
    mixer.push(2, frames_of(2, 0.5f));
    mixer.push(1, frames_of(2, 0.25f));

    EXPECT_EQ(taken(mixer), frames_of(2, 0.75f));
}

// Starting the input over at frame 0 would lose its place; the second piece has to follow the
// first.
TEST(StreamMixer, AddingAnInputTwiceKeepsItsPlace) {
    StreamMixer mixer(100);
    mixer.add_input(1);
    mixer.push(1, frames_of(3, 0.25f));
    mixer.add_input(1);
    mixer.push(1, frames_of(3, 0.5f));

    std::vector<float> expected = frames_of(3, 0.25f);
    auto rest = frames_of(3, 0.5f);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(taken(mixer), expected);
}

// Three samples are one frame and a half. The half is dropped, as keeping it would swap left and
// right from then on.
TEST(StreamMixer, PushesFromUnknownInputsAndOddSamplesAreIgnored) {
    StreamMixer mixer(100);
    mixer.add_input(1);

    mixer.push(9, frames_of(4, 0.5f));
    mixer.push(1, std::vector<float>{0.1f, 0.2f, 0.3f});

    EXPECT_EQ(taken(mixer), (std::vector<float>{0.1f, 0.2f}));
}

// An input that has pushed nothing yields no audio, not silence.
TEST(StreamMixer, WithoutInputsNothingComes) {
    StreamMixer mixer(100);
    EXPECT_TRUE(taken(mixer).empty());
    mixer.add_input(1);
    EXPECT_TRUE(taken(mixer).empty());
}

}  // namespace
}  // namespace quom::linux_platform
