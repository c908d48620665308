// The capture time of a record stream from the audio server's timing replies, and how
// the replies of each server are filtered.

#include "capture_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quom::linux_platform {
namespace {

constexpr int64_t kMs = 1'000'000;
// Replies count once a stream has given 100 ms of audio; the indices below are after that.
constexpr int64_t kStarted = 38'400;

TEST(CaptureTime, StartOfTheStreamFromOneReply) {
    struct Case {
        const char* what;
        int64_t timestamp_ns;
        int64_t write_index;
        uint64_t source_usec;
        uint64_t sink_usec;
        std::optional<int64_t> start_ns;
    };
    const Case cases[] = {
        {"a second written, 5 ms in the source, heard 2 ms later", 10'000 * kMs, 384'000, 5'000, 2'000, 8'997 * kMs},
        {"nothing written yet", 10'000 * kMs, 0, 0, 0, 10'000 * kMs},
        {"one frame written", 10'000 * kMs, 8, 0, 0, 10'000 * kMs - 20'833},
        {"a wrapped negative latency", 10'000 * kMs, 384'000, 18'446'744'073'709'551'000ULL, 0, std::nullopt},
        {"a latency over 10 s", 10'000 * kMs, 384'000, 10'000'001, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(capture_start_ns(c.timestamp_ns, c.write_index, c.source_usec, c.sink_usec), c.start_ns);
    }
}

TEST(CaptureTime, EachServerIsFilteredItsOwnWay) {
    struct Reply {
        int64_t start_ns;
        int64_t write_index;
    };
    struct Case {
        const char* what;
        ServerKind server;
        bool tapped_playback;
        std::vector<Reply> replies;
        int64_t in_use;
        int64_t quantum_frames;
    };
    const Case cases[] = {
        {"PulseAudio: the median of the last three",
         ServerKind::PulseAudio,
         false,
         {{900 * kMs, 0}, {100 * kMs, 3'840}, {300 * kMs, 7'680}, {200 * kMs, 11'520}},
         200 * kMs,
         480},
        {"PulseAudio: a move of 1 ms or less is ignored",
         ServerKind::PulseAudio,
         false,
         {{100 * kMs, 0}, {101 * kMs, 3'840}, {101 * kMs, 7'680}},
         100 * kMs,
         480},
        {"PulseAudio: a move of more than 1 ms is taken",
         ServerKind::PulseAudio,
         false,
         {{100 * kMs, 0}, {102 * kMs, 3'840}, {102 * kMs, 7'680}},
         102 * kMs,
         480},
        {"PipeWire: the earliest of the replies",
         ServerKind::PipeWire,
         false,
         {{105 * kMs, 0}, {100 * kMs, 8'192}, {120 * kMs, 16'384}, {110 * kMs, 32'768}},
         100 * kMs,
         1'024},
        {"PipeWire: an earlier reply is taken however small the move",
         ServerKind::PipeWire,
         false,
         {{100 * kMs + 600'000, 0}, {100 * kMs, 8'192}},
         100 * kMs,
         1'024},
        {"PipeWire: replies while the stream stands still are left out",
         ServerKind::PipeWire,
         false,
         {{100 * kMs, 0}, {100 * kMs, 8'192}, {150 * kMs, 8'192}, {200 * kMs, 8'192}, {250 * kMs, 8'192}},
         100 * kMs,
         1'024},
        {"PipeWire: a tapped playback stream one cycle later",
         ServerKind::PipeWire,
         true,
         {{105 * kMs, 0}, {100 * kMs, 8'192}, {120 * kMs, 16'384}, {110 * kMs, 32'768}},
         100 * kMs + 21'333'333,
         1'024},
        {"PipeWire: the cycle is the common step of the write index",
         ServerKind::PipeWire,
         true,
         {{100 * kMs, 0}, {100 * kMs, 6'144}, {100 * kMs, 10'240}},
         100 * kMs + 5'333'333,
         256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureTimeFilter filter(c.server, c.tapped_playback);
        EXPECT_EQ(filter.in_use(), std::nullopt);
        for (const Reply& reply : c.replies) filter.add(reply.start_ns, kStarted + reply.write_index);
        EXPECT_EQ(filter.in_use(), c.in_use);
        EXPECT_EQ(filter.quantum_frames(), c.quantum_frames);
    }
}

// Replies 10 ms late (within the 1,024-frame cycle) are lateness: the earliest of the last
// sixteen holds until it is older than that.
TEST(CaptureTime, PipeWireForgetsRepliesOlderThanTheLastSixteen) {
    CaptureTimeFilter filter(ServerKind::PipeWire, false);
    filter.add(50 * kMs, kStarted);
    for (int i = 1; i <= 15; ++i) filter.add(60 * kMs, kStarted + i * 8'192);
    EXPECT_EQ(filter.in_use(), 50 * kMs);
    filter.add(60 * kMs, kStarted + 16 * 8'192);
    EXPECT_EQ(filter.in_use(), 60 * kMs);
}

// Three replies in a row more than a cycle (21.3 ms) and 1 ms later than the earliest are
// a real step of the stream's timing (the graph stalled): it is taken at once.
TEST(CaptureTime, PipeWireTakesAStepAfterThreeLaterReplies) {
    CaptureTimeFilter filter(ServerKind::PipeWire, false);
    filter.add(50 * kMs, kStarted);
    filter.add(50 * kMs, kStarted + 8'192);
    filter.add(80 * kMs, kStarted + 16'384);
    filter.add(80 * kMs, kStarted + 24'576);
    EXPECT_EQ(filter.in_use(), 50 * kMs) << "two later replies are not yet a step";
    filter.add(81 * kMs, kStarted + 32'768);
    EXPECT_EQ(filter.in_use(), 80 * kMs);
}

// A step is confirmed within three beats, not three half-seconds, and the new earliest is
// searched for on every beat until the window is full again.
TEST(CaptureTime, PipeWireAsksOnEveryBeatWhileItsTimeIsUnsure) {
    CaptureTimeFilter filter(ServerKind::PipeWire, false);
    EXPECT_TRUE(filter.wants_replies());
    for (int i = 0; i < 15; ++i) filter.add(50 * kMs, kStarted + i * 8'192);
    EXPECT_TRUE(filter.wants_replies()) << "fifteen replies";
    filter.add(50 * kMs, kStarted + 15 * 8'192);
    EXPECT_FALSE(filter.wants_replies()) << "sixteen replies";
    filter.add(71 * kMs, kStarted + 16 * 8'192);
    EXPECT_FALSE(filter.wants_replies()) << "late by less than a cycle (21.3 ms) and 1 ms";
    filter.add(73 * kMs, kStarted + 17 * 8'192);
    EXPECT_TRUE(filter.wants_replies()) << "late by more: perhaps a step";
    filter.add(73 * kMs, kStarted + 18 * 8'192);
    filter.add(73 * kMs, kStarted + 19 * 8'192);
    EXPECT_EQ(filter.in_use(), 73 * kMs) << "the step, taken";
    EXPECT_TRUE(filter.wants_replies()) << "three replies since the step";
}

TEST(CaptureTime, PulseAudioAsksOnEveryBeatUntilItHasThreeReplies) {
    CaptureTimeFilter filter(ServerKind::PulseAudio, false);
    filter.add(50 * kMs, kStarted);
    filter.add(50 * kMs, kStarted + 3'840);
    EXPECT_TRUE(filter.wants_replies());
    filter.add(90 * kMs, kStarted + 7'680);
    EXPECT_FALSE(filter.wants_replies());
}

// Before its first 100 ms of audio a stream's replies can say it started earlier than it
// did, and a stream that stands still says nothing: neither counts.
TEST(CaptureTime, RepliesWithoutAudioBehindThemAreLeftOut) {
    CaptureTimeFilter filter(ServerKind::PipeWire, false);
    filter.add(40 * kMs, 0);
    filter.add(45 * kMs, 38'392);
    EXPECT_EQ(filter.in_use(), std::nullopt);
    filter.add(50 * kMs, 38'400);
    EXPECT_EQ(filter.in_use(), 50 * kMs);
    for (int i = 0; i < 3; ++i) filter.add(90 * kMs, 38'400);
    EXPECT_EQ(filter.in_use(), 50 * kMs);
}

TEST(CaptureTime, ARestartForgetsTheRepliesButNotTheCycle) {
    CaptureTimeFilter filter(ServerKind::PipeWire, true);
    filter.add(50 * kMs, kStarted);
    filter.add(50 * kMs, kStarted + 4'096);
    filter.restart();
    EXPECT_EQ(filter.in_use(), std::nullopt);
    filter.add(300 * kMs, kStarted + 40'960);
    EXPECT_EQ(filter.quantum_frames(), 512);
    EXPECT_EQ(filter.in_use(), 300 * kMs + 10'666'666);
}

}  // namespace
}  // namespace quom::linux_platform
