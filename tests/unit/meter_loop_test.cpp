#include "quom/meter_loop.hpp"

#include "eventually.hpp"
#include "fake_platform.hpp"
#include "quom/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quom {
namespace {

using namespace std::chrono_literals;
using test::eventually;

struct Meters {
    std::shared_ptr<CaptureSource> voice = std::make_shared<CaptureSource>();
    std::shared_ptr<CaptureSource> mic = std::make_shared<CaptureSource>();
    fake::ManualClock clock;
    fake::RecordingShell shell;
    LevelDemand demand;
    MeterLoop loop{voice, mic, clock, shell, demand};

    size_t changed_count() const { return shell.events_named("changed").size(); }
};

TEST(MeterLoop, LevelsArePeaksSinceThePreviousPass) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Pass {
        std::vector<float> voice_peaks;  // raised before the pass, in this order
        std::vector<float> mic_peaks;
        std::string levels;
    };
    const Pass passes[] = {
        {{0.31F}, {}, "[0.31,0.0]"},
        {{}, {}, "[0.0,0.0]"},  // a single loud block shows once
        {{0.2F, 0.9F, 0.5F}, {1.0F}, "[0.9,1.0]"},
        {{}, {}, "[0.0,0.0]"},
        {{}, {0.05F}, "[0.0,0.05]"},
        {{kInfinity}, {0.125F}, "[null,0.125]"},
        {{}, {}, "[0.0,0.0]"},
    };
    Meters m;
    for (size_t i = 0; i < std::size(passes); ++i) {
        SCOPED_TRACE(i);
        for (const float peak : passes[i].voice_peaks) m.voice->raise_level(peak);
        for (const float peak : passes[i].mic_peaks) m.mic->raise_level(peak);

        m.loop.run_pass();

        const auto levels = m.shell.events_named("levels");
        ASSERT_EQ(levels.size(), i + 1);
        EXPECT_EQ(to_compact_text(levels.back().payload), passes[i].levels);
        EXPECT_EQ(levels.back().target, EventTarget::MainWindow);
    }
}

// The main window asks for fewer readings when its pictures are lighter and for none
// when nothing shows them; status changes reach it all the same.
TEST(MeterLoop, LevelsAsOftenAsTheWindowAsks) {
    struct Pass {
        uint32_t per_second;
        float voice_peak;    // raised before the pass
        const char* levels;  // the reading sent, or nullptr for none
    };
    const Pass passes[] = {
        {30, 0.5F, "[0.5,0.0]"},                               // every pass
        {15, 0.25F, nullptr},                                  // the skipped pass keeps its peak ...
        {15, 0.125F, "[0.25,0.0]"},                            // ... for the next reading
        {10, 0.5F, nullptr},                                   // every third pass: two keep their peaks ...
        {10, 0.125F, nullptr},      {10, 0.25F, "[0.5,0.0]"},  // ... for the third
        {10, 0.125F, nullptr},      {0, 0.75F, nullptr},       // none asked for
        {0, 0.0F, nullptr},                                    // none asked for, and a status change
        {30, 0.0F, "[0.0,0.0]"},                               // what nobody was shown is gone
    };
    Meters m;
    size_t sent = 0;
    for (size_t i = 0; i < std::size(passes); ++i) {
        SCOPED_TRACE(i);
        m.demand.set_page(passes[i].per_second);
        m.voice->raise_level(passes[i].voice_peak);
        if (i == 4) m.mic->set_status(SourceState::Live, "Headset");
        m.loop.run_pass();
        const auto levels = m.shell.events_named("levels");
        if (passes[i].levels == nullptr) {
            EXPECT_EQ(levels.size(), sent);
            continue;
        }
        ASSERT_EQ(levels.size(), ++sent);
        EXPECT_EQ(to_compact_text(levels.back().payload), passes[i].levels);
    }
    EXPECT_EQ(m.changed_count(), 1U) << "a status change while no levels are sent still reaches the windows";
}

// Levels go out as often as the most demanding viewer asks: a `quom watch` connection
// asks for 30 a second while it is open, whatever the window asks.
TEST(MeterLoop, LevelsAsOftenAsTheMostDemandingViewerAsks) {
    struct Case {
        uint32_t page;
        size_t watchers;
        uint32_t per_second;
        size_t sent_in_four_passes;
    };
    const Case cases[] = {
        {30, 0, 30, 4}, {15, 0, 15, 2}, {0, 0, 0, 0},    // the window alone
        {0, 1, 30, 4},  {15, 1, 30, 4}, {30, 2, 30, 4},  // with watchers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << ", watchers " << c.watchers);
        Meters m;
        m.demand.set_page(c.page);
        m.demand.set_watchers(c.watchers);
        EXPECT_EQ(m.demand.per_second(), c.per_second);
        for (int pass = 0; pass < 4; ++pass) m.loop.run_pass();
        EXPECT_EQ(m.shell.events_named("levels").size(), c.sent_in_four_passes);
    }

    // The last watcher leaving gives the window its own rate back.
    Meters m;
    m.demand.set_page(0);
    m.demand.set_watchers(1);
    m.loop.run_pass();
    m.demand.set_watchers(0);
    m.loop.run_pass();
    EXPECT_EQ(m.shell.events_named("levels").size(), 1U);
}

TEST(MeterLoop, ChangedOnlyWhenAStatusTextChanges) {
    struct Step {
        const char* what;
        std::function<void(Meters&)> change;
        bool changed;
    };
    const Step steps[] = {
        {"still as at start-up", [](Meters&) {}, false},
        {"voice waiting", [](Meters& m) { m.voice->set_status(SourceState::Waiting, "Waiting for Discord to open"); },
         true},
        {"nothing new", [](Meters&) {}, false},
        {"same texts written again",
         [](Meters& m) { m.voice->set_status(SourceState::Waiting, "Waiting for Discord to open"); }, false},
        {"mic live", [](Meters& m) { m.mic->set_status(SourceState::Live, "Blue Yeti"); }, true},
        {"voice detail only", [](Meters& m) { m.voice->set_status(SourceState::Waiting, "Discord closed"); }, true},
        {"mic status only", [](Meters& m) { m.mic->set_status(SourceState::Waiting, "Blue Yeti"); }, true},
        {"changed and back within one pass",
         [](Meters& m) {
             m.mic->set_status(SourceState::Live, "Headset");
             m.mic->set_status(SourceState::Waiting, "Blue Yeti");
         },
         false},
        {"levels alone", [](Meters& m) { m.voice->raise_level(0.7F); }, false},
        {"both off",
         [](Meters& m) {
             m.voice->set_status(SourceState::Off, "");
             m.mic->set_status(SourceState::Off, "");
         },
         true},
    };
    Meters m;
    size_t expected_changed = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(m);
        m.loop.run_pass();
        expected_changed += step.changed ? 1 : 0;
        ASSERT_EQ(m.changed_count(), expected_changed);
    }
    for (const auto& event : m.shell.events_named("changed")) {
        EXPECT_TRUE(event.payload.is_null());
        EXPECT_EQ(event.target, EventTarget::AllWindows);
    }
}

TEST(MeterLoop, LevelsComeBeforeChangedInAPass) {
    Meters m;
    m.voice->set_status(SourceState::Live, "Discord");
    m.loop.run_pass();
    const auto events = m.shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "levels");
    EXPECT_EQ(events[1].name, "changed");
}

// The meter thread racing capture threads that change statuses and levels.
TEST(MeterLoop, ThreadRunsAPassEvery33MillisecondsAndSeesTheLastStatus) {
    Meters m;
    m.loop.start();
    std::thread capture([&] {
        for (int i = 0; i < 2'000; ++i) {
            m.voice->set_status(i % 2 == 0 ? SourceState::Live : SourceState::Waiting, "Discord");
            m.mic->raise_level(static_cast<float>(i % 100) / 100.0F);
        }
        m.voice->set_status(SourceState::Waiting, "Discord closed");
        m.mic->set_status(SourceState::Live, "Headset");
    });
    capture.join();
    // Two whole passes after the last change.
    const auto settled = m.clock.monotonic_now() + 66ms;
    ASSERT_TRUE(eventually([&] { return m.clock.monotonic_now() > settled; }));
    m.loop.stop();

    const size_t passes = m.shell.events_named("levels").size();
    EXPECT_GE(passes, 2u);
    EXPECT_EQ(m.clock.monotonic_now(), passes * 33ms) << "one 33 ms wait per pass";
    const size_t changed = m.changed_count();
    EXPECT_GE(changed, 1u);
    m.loop.run_pass();
    EXPECT_EQ(m.changed_count(), changed) << "the loop had already seen the final texts";
}

// With no reading asked for, the thread wakes four times a second and still sees a new
// status; asked again, it is back to 33 ms.
TEST(MeterLoop, ThreadPassesEvery250MillisecondsWhileNoReadingIsAsked) {
    Meters m;
    m.demand.set_page(0);
    m.loop.start();
    ASSERT_TRUE(eventually([&] { return m.clock.monotonic_now() >= 1000ms; }));
    m.voice->set_status(SourceState::Live, "Discord");
    ASSERT_TRUE(eventually([&] { return m.changed_count() == 1; }));
    m.loop.stop();
    EXPECT_EQ(m.clock.monotonic_now() % 250ms, 0ms) << "every wait was 250 ms";
    EXPECT_TRUE(m.shell.events_named("levels").empty());

    const auto asked_at = m.clock.monotonic_now();
    m.demand.set_page(30);
    m.loop.start();
    ASSERT_TRUE(eventually([&] { return m.shell.events_named("levels").size() >= 3; }));
    m.loop.stop();
    EXPECT_EQ(m.clock.monotonic_now() - asked_at, m.shell.events_named("levels").size() * 33ms);
}

TEST(MeterLoop, StopsCleanlyAndCanBeStoppedTwice) {
    Meters m;
    m.loop.stop();  // never started
    m.loop.start();
    m.loop.start();  // already running
    ASSERT_TRUE(eventually([&] { return m.clock.monotonic_now() >= 33ms; }));
    m.loop.stop();
    const size_t passes = m.shell.events_named("levels").size();
    m.loop.stop();
    EXPECT_EQ(m.shell.events_named("levels").size(), passes);
    EXPECT_EQ(m.clock.monotonic_now(), passes * 33ms);
}

}  // namespace
}  // namespace quom
