/*
 * Checks a sample ring through its two sets of methods. write, write_silence and last treat it as
 * a run of samples with a storage position, pos; mix_at, pad_to, move_end_to and ending_at place
 * audio by frame number, two samples to a frame, against an end frame that is itself not included.
 * Small rings make wraps quick to reach, and sample values that count upwards show where each one
 * came from. Slots not yet written read as zero.
 */
#include "quom/ring.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <numeric>
#include <string>
#include <vector>

namespace quom {
namespace {

// 1, 2, 3, … n (offset by `from`), so every stored sample says where it came from.
std::vector<float> counting(size_t n, float from = 1.0F) {
    std::vector<float> samples(n);
    std::iota(samples.begin(), samples.end(), from);
    return samples;
}

SampleRing ring_of(size_t capacity) {
    SampleRing ring;
    ring.reset(capacity);
    return ring;
}

TEST(SampleRing, NewRingHoldsOneSecondOfSilence) {
    SampleRing ring;
    EXPECT_EQ(ring.capacity(), kSamplesPerSecond);
    EXPECT_EQ(ring.pos(), 0U);
    EXPECT_EQ(ring.last(kSamplesPerSecond), std::vector<float>(kSamplesPerSecond, 0.0F));
    EXPECT_TRUE(ring.last(0).empty());
}

// One chunk into an empty ring of 8, then `last` of some count.
struct WriteCase {
    std::string name;
    size_t chunk;
    size_t want;
    // The storage slot written next. A chunk of 8 or more leaves it where it was, so 10 samples
    // give 0 and not 10 % 8 = 2.
    size_t pos_after;
    std::vector<float> expected;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class SampleRingWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(SampleRingWrite, KeepsTheNewestSamplesInOrder) {
    const WriteCase& c = GetParam();
    SampleRing ring = ring_of(8);
    ring.write(counting(c.chunk));
    EXPECT_EQ(ring.pos(), c.pos_after);
    EXPECT_EQ(ring.last(c.want), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Capacity8, SampleRingWrite,
    testing::Values(WriteCase{"ShortChunkLeavesLeadingSilence", 6, 8, 6, {0, 0, 1, 2, 3, 4, 5, 6}},
                    WriteCase{"LastOfFewerThanWritten", 6, 2, 6, {5, 6}},
                    WriteCase{"ChunkOfExactlyCapacityFillsTheRing", 8, 8, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
                    WriteCase{"LongerChunkKeepsItsNewestSamples", 10, 8, 0, {3, 4, 5, 6, 7, 8, 9, 10}},
                    WriteCase{"LastBeyondCapacityGivesTheCapacity", 10, 100, 0, {3, 4, 5, 6, 7, 8, 9, 10}},
                    WriteCase{"EmptyChunkChangesNothing", 0, 4, 0, {0, 0, 0, 0}},
                    WriteCase{"LastOfZeroIsEmpty", 6, 0, 6, {}}),
    [](const testing::TestParamInfo<WriteCase>& param_info) { return param_info.param.name; });

TEST(SampleRing, SecondChunkWrapsAroundTheEnd) {
    SampleRing ring = ring_of(8);
    ring.write(counting(6, 101.0F));  // A1 … A6
    ring.write(counting(6, 201.0F));  // B1 … B6
    // (6 + 6) % 8 = 4: the second chunk fills slots 6 and 7, then 0 to 3, over A1 to A4.
    EXPECT_EQ(ring.pos(), 4U);
    EXPECT_EQ(ring.last(8), (std::vector<float>{105, 106, 201, 202, 203, 204, 205, 206}));
    EXPECT_EQ(ring.last(5), (std::vector<float>{202, 203, 204, 205, 206}));
}

TEST(SampleRing, LongChunkAfterAWrapKeepsPosAndOrder) {
    SampleRing ring = ring_of(8);
    ring.write(counting(6));
    ring.write(counting(11, 100.0F));  // 100 … 110; only 103 … 110 stay
    // A chunk longer than the ring does not move the position; counting on from 6 would have given
    // 17 % 8 = 1.
    EXPECT_EQ(ring.pos(), 6U);
    EXPECT_EQ(ring.last(8), (std::vector<float>{103, 104, 105, 106, 107, 108, 109, 110}));
}

TEST(SampleRing, SilenceIsStoredLikeAChunkOfZeros) {
    // The two ranges take in no zeros at all, runs that stop short of the end, reach it or wrap,
    // and runs longer than the ring. The ring filled by write() serves as the reference.
    for (size_t before = 0; before <= 8; ++before) {
        for (size_t zeros = 0; zeros <= 12; ++zeros) {
            SCOPED_TRACE("after " + std::to_string(before) + " samples, " + std::to_string(zeros) + " zeros");
            SampleRing silent = ring_of(8);
            SampleRing written = ring_of(8);
            silent.write(counting(before));
            written.write(counting(before));
            silent.write_silence(zeros);
            written.write(std::vector<float>(zeros, 0.0F));
            EXPECT_EQ(silent.pos(), written.pos());
            EXPECT_EQ(silent.last(8), written.last(8));
        }
    }
}

TEST(SampleRing, SilenceLongerThanTheRingZeroesItOnceAndKeepsPos) {
    SampleRing ring = ring_of(8);
    ring.write(counting(6));
    ring.write_silence(20);
    // 20 zeros exceed the capacity, so the position stays at 6 instead of going to 26 % 8 = 2.
    EXPECT_EQ(ring.pos(), 6U);
    EXPECT_EQ(ring.last(8), std::vector<float>(8, 0.0F));
}

TEST(SampleRing, SilenceWrapsAroundTheEnd) {
    SampleRing ring = ring_of(8);
    ring.write(counting(8));
    ring.write(counting(6, 11.0F));  // pos 6
    // Two zeros go to slots 6 and 7 over the old 7 and 8, and two to slots 0 and 1 over 11 and 12,
    // which leaves 13 as the oldest sample.
    ring.write_silence(4);
    EXPECT_EQ(ring.pos(), 2U);
    EXPECT_EQ(ring.last(8), (std::vector<float>{13, 14, 15, 16, 0, 0, 0, 0}));
}

TEST(SampleRing, ResetDropsEverythingAndResizes) {
    SampleRing ring = ring_of(8);
    ring.write(counting(5));
    // The ring grows once and shrinks once, each time from a position other than 0, so leftover
    // samples or a leftover position would show.
    ring.reset(12);
    EXPECT_EQ(ring.capacity(), 12U);
    EXPECT_EQ(ring.pos(), 0U);
    EXPECT_EQ(ring.last(12), std::vector<float>(12, 0.0F));

    ring.write(counting(3));
    ring.reset(4);
    EXPECT_EQ(ring.capacity(), 4U);
    EXPECT_EQ(ring.pos(), 0U);
    EXPECT_EQ(ring.last(4), std::vector<float>(4, 0.0F));
}

TEST(SampleRing, ValuesOutsideTheNominalRangeAreStoredUnchanged) {
    SampleRing ring = ring_of(4);
    const std::vector<float> loud = {3.5F, -7.25F, 1.0e30F, -0.0F};
    ring.write(loud);
    EXPECT_EQ(ring.last(4), loud);
}

TEST(SampleRing, ManySmallWritesMatchTheNewestSamplesWritten) {
    // A long run of uneven frame-aligned blocks, checked against the whole history.
    SampleRing ring = ring_of(96);
    std::vector<float> history;
    float next = 1.0F;
    for (size_t block = 0; block < 200; ++block) {
        // Block sizes run 0, 2, 4 up to 72 and start over. They have to stay under 96 for the last
        // check: the position equals the total modulo 96 only while no chunk is longer than the
        // ring.
        const std::vector<float> chunk = counting(2 * (block % 37), next);
        next += static_cast<float>(chunk.size());
        history.insert(history.end(), chunk.begin(), chunk.end());
        ring.write(chunk);
        const size_t seen = std::min<size_t>(history.size(), 96);
        // Until 96 samples have been written, the missing older ones read as leading zeros.
        std::vector<float> expected(96 - seen, 0.0F);
        expected.insert(expected.end(), history.end() - static_cast<std::ptrdiff_t>(seen), history.end());
        ASSERT_EQ(ring.last(96), expected) << "after block " << block;
        ASSERT_EQ(ring.pos(), history.size() % 96);
    }
}

// Pieces mixed in at their frames on a ring of 6 frames (12 samples); `holds` is the
// whole ring afterwards, oldest frame first.
TEST(SampleRing, MixesPiecesInAtTheirFrames) {
    struct Case {
        const char* what;
        std::function<void(SampleRing&)> steps;
        // One past the newest frame: 4 samples mixed in at frame 0 give 2.
        int64_t end;
        std::vector<float> holds;
    };
    const std::vector<float> two_ones{1, 1, 1, 1};
    const Case cases[] = {
        {"a gap past the end is silence",
         [](SampleRing& r) {
             r.mix_at(0, counting(4));
             // The first piece ends at frame 2, so frames 2 and 3 become silence before frame 4 is
             // stored.
             r.mix_at(4, std::vector<float>{11, 12});
         },
         5,
         {0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 11, 12}},
        {"late audio fills its padded slot",
         [](SampleRing& r) {
             r.mix_at(0, counting(4));
             r.pad_to(5);
             // Frames 2 to 4 are already there as silence, so this adds to them and leaves the end
             // alone. The next piece overlaps it at frame 3, where 10 + 1 = 11.
             r.mix_at(2, std::vector<float>{10, 10, 10, 10});
             r.mix_at(3, std::vector<float>{1, 1, 1, 1});
         },
         5,
         {0, 0, 1, 2, 3, 4, 10, 10, 11, 11, 1, 1}},
        {"a piece over the end is added, then copied",
         [](SampleRing& r) {
             r.mix_at(0, counting(4));
             // Frame 1 already holds 3 and 4 and becomes 13 and 14; frames 2 and 3 are new and
             // take the 10s as they are.
             r.mix_at(1, std::vector<float>{10, 10, 10, 10, 10, 10});
         },
         4,
         {0, 0, 0, 0, 1, 2, 13, 14, 10, 10, 10, 10}},
        {"a piece older than the ring is left out",
         [](SampleRing& r) {
             r.mix_at(0, counting(12));
             r.mix_at(10, std::vector<float>{7, 7});
             // The ring now spans frames 5 to 10, so frames 2 and 3 are gone.
             r.mix_at(2, std::vector<float>{9, 9, 9, 9});
         },
         11,
         {11, 12, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7}},
        {"only the part of a piece the ring still holds is added",
         [](SampleRing& r) {
             r.mix_at(0, counting(12));
             r.mix_at(10, std::vector<float>{7, 7});
             // Of frames 4 and 5 only 5 is still held, where 11 + 9 = 20 and 12 + 9 = 21.
             r.mix_at(4, std::vector<float>{9, 9, 9, 9});
         },
         11,
         {20, 21, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7}},
        {"adding wraps around the storage",
         [&](SampleRing& r) {
             r.mix_at(0, counting(8));
             r.mix_at(4, counting(8, 101));
             // Frames 5 and 6 lie on either side of the wrap, and each of their samples gains 1:
             // 103 to 106 become 104 to 107.
             r.mix_at(5, two_ones);
         },
         8,
         {5, 6, 7, 8, 101, 102, 104, 105, 106, 107, 107, 108}},
        {"a piece longer than the ring keeps its newest frames", [](SampleRing& r) { r.mix_at(3, counting(20)); }, 13,
         counting(12, 9)},
        {"a gap longer than the ring clears it",
         [](SampleRing& r) {
             r.mix_at(0, counting(12));
             r.mix_at(100, std::vector<float>{5, 5});
         },
         101,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5}},
        {"padding never moves the end back",
         [](SampleRing& r) {
             r.mix_at(0, counting(8));
             // The end is already at 4, so this has no effect.
             r.pad_to(2);
         },
         4,
         {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"moving the end keeps the samples",
         [](SampleRing& r) {
             r.mix_at(0, counting(4));
             // Renumbers without padding: samples 1 to 4 now belong to frames 48 and 49, and the
             // piece at 50 follows them directly.
             r.move_end_to(50);
             r.mix_at(50, std::vector<float>{9, 9});
         },
         51,
         {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleRing ring = ring_of(12);
        c.steps(ring);
        EXPECT_EQ(ring.end_frame(), c.end);
        // Both ways of reading have to agree when the read stops at the end frame.
        EXPECT_EQ(ring.ending_at(ring.end_frame(), 12), c.holds);
        EXPECT_EQ(ring.last(12), c.holds);
    }
}

TEST(SampleRing, ReadsEndingAtAFrameAreSilentOutsideWhatItHolds) {
    struct Case {
        // Counted in frames and not included, while n counts samples: end 4 with n 6 covers frames
        // 1 to 3, which hold 3 to 8.
        int64_t end;
        size_t n;
        std::vector<float> expected;
    };
    // The ring holds frames 0 to 5. End 8 with 8 samples asks for frames 4 to 7, so two are found
    // and two are silent; end 1 with 6 samples reaches back to frame -2, before the first audio.
    const Case cases[] = {
        {4, 6, {3, 4, 5, 6, 7, 8}},           // inside
        {8, 8, {9, 10, 11, 12, 0, 0, 0, 0}},  // past the end
        {1, 6, {0, 0, 0, 0, 1, 2}},           // older than the ring
        {6, 100, counting(12)},               // capped at the capacity
        {40, 4, {0, 0, 0, 0}},                // wholly in the future
        {6, 0, {}},
    };
    SampleRing ring = ring_of(12);
    ring.mix_at(0, counting(12));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        EXPECT_EQ(ring.ending_at(c.end, c.n), c.expected);
    }
}

}  // namespace
}  // namespace quom
