// When the audio server's timing replies say a record stream's audio was captured, and
// the server's cycle learned from them.

#include "capture_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quom::linux_platform {
namespace {

constexpr int64_t kMs = 1'000'000;

// The source latency is subtracted from the timestamp and the sink latency added: 10,000 ms - 5 ms
// + 2 ms gives 9,997 ms.
TEST(CaptureTime, WhenTheFrameAtTheWriteIndexWasCaptured) {
    struct Case {
        const char* what;
        int64_t timestamp_ns;
        uint64_t source_usec;
        uint64_t sink_usec;
        std::optional<int64_t> captured_ns;
    };
    // The wrapped value is 2^64 - 616, that is -616 µs held in an unsigned field, so it reads as a
    // huge latency and gives no time. The last two rows are one microsecond past the limit, each
    // on its own side.
    const Case cases[] = {
        {"5 ms in the source, heard 2 ms later", 10'000 * kMs, 5'000, 2'000, 9'997 * kMs},
        {"no latency", 10'000 * kMs, 0, 0, 10'000 * kMs},
        {"a wrapped negative latency", 10'000 * kMs, 18'446'744'073'709'551'000ULL, 0, std::nullopt},
        {"a source latency over 10 s", 10'000 * kMs, 10'000'001, 0, std::nullopt},
        {"a sink latency over 10 s", 10'000 * kMs, 0, 10'000'001, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(captured_at_ns(c.timestamp_ns, c.source_usec, c.sink_usec), c.captured_ns);
    }
}

TEST(CaptureTime, TheCycleIsWhatEveryWriteIndexStepIsAMultipleOf) {
    struct Case {
        const char* what;
        std::vector<int64_t> write_indices;  // bytes, 8 to a frame
        int64_t cycle_frames;
        int64_t cycle_ns;
    };
    // Steps are differences between neighbouring indices: 2,048 and 6,144 bytes are 256 and 768
    // frames, whose greatest common divisor is 256. At 48,000 frames a second that lasts 5,333,333
    // ns, the fraction dropped. One index gives no step, so both results stay zero.
    const Case cases[] = {
        {"unknown from one reply", {8'192}, 0, 0},
        {"steps of 1024 and 2048 frames", {0, 8'192, 24'576, 32'768}, 1'024, 21'333'333},
        {"steps of 256 and 768 frames", {0, 2'048, 8'192}, 256, 5'333'333},
        {"a reply that stood still teaches nothing", {0, 2'048, 2'048, 6'144}, 256, 5'333'333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new learner for each case, so no step carries over from the case before.
        CycleLearner cycle;
        for (const int64_t index : c.write_indices) cycle.add(index);
        EXPECT_EQ(cycle.frames(), c.cycle_frames);
        EXPECT_EQ(cycle.nanoseconds(), c.cycle_ns);
    }
}

}  // namespace
}  // namespace quom::linux_platform
