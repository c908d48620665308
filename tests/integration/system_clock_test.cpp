// The system clock is the audio server's clock: the capture engine places each piece of
// audio at the frame its timing reply names and pads the tracks up to the clock's "now",
// so both must count the same time from the same start. Run against a real server
// (tests/integration/run.sh), whose timing replies the backend brings onto the monotonic
// clock, and against libpulse's own clock (pa_rtclock_now, CLOCK_MONOTONIC).

#include "audio_test_support.hpp"
#include "pulse_audio_backend.hpp"
#include "quom/system_clock.hpp"

#include <gtest/gtest.h>
#include <pulse/rtclock.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace quom::linux_platform {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds pulse_clock_now() { return std::chrono::microseconds(pa_rtclock_now()); }

// The calendar clock (CLOCK_REALTIME) in whole milliseconds.
uint64_t calendar_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

TEST(SystemClock, ReadsTheClockTheAudioServerCountsIn) {
    SystemClock clock;
    for (int i = 0; i < 1000; ++i) {
        // libpulse's reading is cut to whole microseconds, so the later one may end up to
        // a microsecond below a reading taken just before it.
        const auto before = pulse_clock_now();
        const auto reading = clock.monotonic_now();
        const auto after = pulse_clock_now() + 1us;
        ASSERT_LE(before, reading) << "reading " << i;
        ASSERT_LE(reading, after) << "reading " << i;
    }
}

TEST(SystemClock, TheServersTimingRepliesFallBetweenItsReadings) {
    SystemClock clock;
    PulseAudioBackend backend;
    const auto opened_at = clock.monotonic_now();
    auto opened = backend.open_microphone(test::test_mic());
    ASSERT_TRUE(opened.ok()) << opened.error();

    StreamRead read;
    std::vector<TapTiming> replies;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (replies.size() < 3 && std::chrono::steady_clock::now() < give_up) {
        read.clear();
        ASSERT_TRUE(opened->stream->read(read));
        const auto read_at = clock.monotonic_now();
        for (const TapTiming& reply : read.timings) {
            replies.push_back(reply);
            // When a frame the stream holds was captured: after the stream was asked for,
            // give or take the source's latency, and before the read that brought it.
            EXPECT_GE(reply.captured, opened_at - 1s) << "a reply of frame " << reply.position;
            EXPECT_LE(reply.captured, read_at + 100ms) << "a reply of frame " << reply.position;
        }
    }
    EXPECT_GE(replies.size(), 3U) << "the server sent too few timing replies";
}

TEST(SystemClock, SleepsOnTheAudioServersClock) {
    SystemClock clock;
    const auto before = pulse_clock_now();
    clock.sleep_for(20ms);
    // Less a microsecond for libpulse's cut.
    EXPECT_GE(pulse_clock_now() - before, 20ms - 1us);
}

TEST(SystemClock, SystemTimeIsTheCalendarTimeInMilliseconds) {
    SystemClock clock;
    const uint64_t before = calendar_now_ms();
    const uint64_t reading = clock.system_now_ms();
    const uint64_t after = calendar_now_ms();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
}

}  // namespace
}  // namespace quom::linux_platform
