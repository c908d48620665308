/*
 * Runs the capture thread body against fake devices and clocks, and checks what it leaves in a
 * source: status, level and a ring of stereo samples placed on a timeline of 48,000 frames a
 * second. Most thread tests call the body directly on the test's own thread through Harness, so
 * simulated hours pass quickly and times are exact. The hooks of the fakes script the story, and
 * the thread ends when a clock reading at the stop time raises the generation it compares itself
 * with. Two tracks are compared by running two harnesses from time 0. The restart tests instead
 * start real threads through a test app, mostly with a clock that stands still.
 */
#include "quom/capture_engine.hpp"

#include "eventually.hpp"
#include "fake_audio.hpp"
#include "fake_platform.hpp"
#include "system_facts.hpp"
#include "temp_dir.hpp"
#include "test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quom {
namespace {

using namespace std::chrono_literals;
using fake::AudioKind;
using std::chrono::nanoseconds;
using test::eventually;

// Compares exactly, without a tolerance. An empty vector passes, so a caller that cares about the
// length has to check it separately.
bool all_equal(const std::vector<float>& samples, float value) {
    return std::all_of(samples.begin(), samples.end(), [&](float s) { return s == value; });
}

// The source's statuses in the order they were seen, repeats folded.
class StatusHistory {
public:
    explicit StatusHistory(const CaptureSource& source) : source_(source) {}

    void note() {
        SourceStatus now = source_.status();
        std::lock_guard lock(lock_);
        // Only neighbouring repeats are folded, so a state that comes back later appears again:
        // Live, Waiting, Live stays three entries. A status that is set and replaced between two
        // notes is not seen, which is why the harness notes at clock readings, process looks,
        // opens and reads.
        if (seen_.empty() || !(seen_.back() == now)) {
            seen_.push_back(std::move(now));
        }
    }

    std::vector<SourceStatus> seen() const {
        std::lock_guard lock(lock_);
        return seen_;
    }

private:
    const CaptureSource& source_;
    mutable std::mutex lock_;  // guards seen_
    std::vector<SourceStatus> seen_;
};

// The manual clock as a capture thread sees it; bumps the generation once `stop_at`
// is reached, which ends the thread at its next check.
class StoppingClock final : public Clock {
public:
    StoppingClock(fake::ManualClock& inner, std::atomic<uint64_t>& generation, std::function<void()> observe)
        : inner_(inner), generation_(generation), observe_(std::move(observe)) {}

    // The observer runs before the generation is raised, so the history still gets the status that
    // belongs to this moment. The reading is returned as usual even when it is the last: the
    // thread learns of its end only when it next compares generations. Readings after that raise
    // the number again, which does no harm because any value other than the thread's own means
    // stop.
    nanoseconds monotonic_now() override {
        const nanoseconds now = inner_.monotonic_now();
        if (observe_) {
            observe_();
        }
        if (now >= stop_at) {
            generation_.fetch_add(1);
        }
        return now;
    }
    uint64_t system_now_ms() override { return inner_.system_now_ms(); }
    void sleep_for(nanoseconds duration) override { inner_.sleep_for(duration); }

    // With the default the generation is never raised by the clock. Harness::run sets the real
    // limit before each start.
    nanoseconds stop_at = nanoseconds::max();  // set before the run starts

private:
    fake::ManualClock& inner_;
    std::atomic<uint64_t>& generation_;
    std::function<void()> observe_;
};

// The process table, noting the source's status and the time of every look.
class ObservedProcesses final : public ProcessList {
public:
    ObservedProcesses(fake::TableProcessList& table, fake::ManualClock& clock, std::function<void()> observe)
        : table_(table), clock_(clock), observe_(std::move(observe)) {}

    std::vector<ProcessEntry> snapshot() override {
        if (observe_) {
            observe_();
        }
        const nanoseconds now = clock_.monotonic_now();
        {
            std::lock_guard lock(lock_);
            looked_at_.push_back(now);
        }
        std::vector<ProcessEntry> processes = table_.snapshot();
        // The hook runs after the table has been copied, so what it changes is seen by the next
        // look and not by this one. Tests use that to let a process end or appear between two
        // steps of the thread.
        if (after_look) {
            after_look(now);
        }
        return processes;
    }

    // Recorded apart from the full scans, because the tests require that a live app is followed by
    // this single lookup and that the whole table is read only to find an app.
    std::optional<uint64_t> identity(uint32_t pid) override {
        if (observe_) {
            observe_();
        }
        {
            std::lock_guard lock(lock_);
            identified_at_.push_back(clock_.monotonic_now());
        }
        return table_.identity(pid);
    }

    // Passed straight through: neither the time nor the status is noted here, so lookups do not
    // show in looked_at or identified_at.
    std::optional<ProcessEntry> lookup(uint32_t pid) override { return table_.lookup(pid); }

    std::function<void(nanoseconds)> after_look;  // set before the run starts

    std::vector<nanoseconds> looked_at() const {
        std::lock_guard lock(lock_);
        return looked_at_;
    }

    // When one process was looked up.
    std::vector<nanoseconds> identified_at() const {
        std::lock_guard lock(lock_);
        return identified_at_;
    }

private:
    fake::TableProcessList& table_;
    fake::ManualClock& clock_;
    std::function<void()> observe_;
    mutable std::mutex lock_;  // guards looked_at_ and identified_at_
    std::vector<nanoseconds> looked_at_;
    std::vector<nanoseconds> identified_at_;
};

// One capture thread body run on the test's own thread against the fakes.
struct Harness {
    Harness() {
        // The history is noted before the test's own hook runs. A hook may take over the source
        // and change its status, and the order keeps the thread's last own status in the history.
        // The lambdas hold a pointer to this harness, so it has to stay where it was built.
        audio.on_open = [this](const fake::OpenRecord& record) {
            history.note();
            if (after_open) {
                after_open(record);
            }
        };
        audio.on_read = [this](AudioKind kind, nanoseconds now) {
            history.note();
            if (after_read) {
                after_read(kind, now);
            }
        };
    }

    Platform platform() {
        return Platform{clock, shell, shortcuts, clipboard, file_manager, url_opener, audio, processes, tasks};
    }

    CaptureThreadSummary run(CaptureKind kind, std::string name, nanoseconds stop_at) {
        clock.stop_at = stop_at;
        // The generation goes in twice: as a reference to the live counter and as the number it
        // holds now. The thread belongs to that number and ends once the two differ. Reading it
        // here, at the start of each run, lets the counter begin at any value.
        const CaptureThreadConfig config{kind,         std::move(name), source, generation, generation.load(),
                                         restart_lock, platform()};
        return run_capture_thread(config);
    }

    // Another start takes over the source, as a restart would.
    void take_over(SourceStatus status) {
        // Raising the generation and setting the status happen under one lock, so a thread that
        // checks and writes under the same lock cannot slip an old status in between. Hooks call
        // this from inside an open or a read, and std::mutex is not recursive, so the capture
        // thread must not hold the lock during those calls or it would deadlock.
        std::lock_guard lock(restart_lock);
        generation.fetch_add(1);
        source->set_status(status.status, status.detail);
    }

    // Members are built in this order and refer to earlier ones: the audio backend needs the
    // manual clock, the history needs the source, and the stopping clock needs the manual clock,
    // the generation and the history. Moving one above what it uses would bind it to an object
    // that does not exist yet.
    fake::ManualClock manual_clock;
    fake::FakeAudioBackend audio{manual_clock};
    fake::TableProcessList table;
    fake::RecordingShell shell;
    fake::FakeShortcutService shortcuts;
    fake::RecordingClipboard clipboard;
    fake::RecordingFileManager file_manager;
    fake::RecordingUrlOpener url_opener;
    fake::ThreadTaskRunner tasks;
    std::atomic<uint64_t> generation{7};
    std::mutex restart_lock;
    std::shared_ptr<CaptureSource> source = std::make_shared<CaptureSource>();
    StatusHistory history{*source};
    // The thread gets this clock, while the process table below reads the manual clock directly.
    // Stamping a look at the table therefore cannot raise the generation and end the run.
    StoppingClock clock{manual_clock, generation, [this] { history.note(); }};
    ObservedProcesses processes{table, manual_clock, [this] { history.note(); }};
    std::function<void(const fake::OpenRecord&)> after_open;
    std::function<void(AudioKind, nanoseconds)> after_read;
};

const ProcessEntry kDiscord{"Discord", 4242, 1};
const ProcessEntry kDiscordChild{"Discord", 4250, 4242};

TEST(FramesIn, CountsWholeFramesOfTheClock) {
    struct Case {
        nanoseconds span;
        uint64_t frames;
    };
    // One frame lasts 20,833.3 ns, so 20,833 ns is still 0 frames and 20,834 ns is 1: the count
    // rounds down. A negative span gives 0 instead of wrapping to a huge unsigned number. The year
    // row guards the arithmetic: its nanoseconds times 48,000 come to about 1.5 × 10^21, beyond 64
    // bits, so seconds and remainder cannot simply be multiplied out together.
    const Case cases[] = {
        {-5ms, 0},
        {0ns, 0},
        {20'833ns, 0},  // just under one frame
        {20'834ns, 1},
        {20ms, 960},
        {100ms, 4'800},
        {1s, 48'000},
        {1500ms, 72'000},
        {24h, 4'147'200'000ULL},
        {24h + 20'834ns, 4'147'200'001ULL},
        {24h * 365, 1'513'728'000'000ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frames_in(c.span), c.frames) << c.span.count() << " ns";
    }
}

TEST(CaptureThread, StatusTextsForEachSource) {
    struct Case {
        const char* what;
        CaptureKind kind;
        std::string name;
        std::function<void(Harness&)> set_up;
        SourceStatus expected;
    };
    // A source waiting for a device shows the backend's own error text, and a live one shows the
    // device name, with a prefix for desktop audio. For an app the backend gives no name, so the
    // label of the app stands in. The child process is listed before its parent in the live row,
    // so the root cannot be found by taking the first entry.
    const Case cases[] = {
        {"default mic missing",
         CaptureKind::Mic,
         "",
         [](Harness& h) { h.audio.fail_open(AudioKind::Microphone, "Microphone not found"); },
         {SourceState::Waiting, "Microphone not found"}},
        {"chosen mic live",
         CaptureKind::Mic,
         "alsa_input.usb-Blue",
         [](Harness& h) { h.audio.succeed_open(AudioKind::Microphone, "Blue Yeti"); },
         {SourceState::Live, "Blue Yeti"}},
        {"no output for desktop audio",
         CaptureKind::Voice,
         "*desktop*",
         [](Harness& h) { h.audio.fail_open(AudioKind::Desktop, "No speakers or headphones found"); },
         {SourceState::Waiting, "No speakers or headphones found"}},
        {"desktop audio live",
         CaptureKind::Voice,
         "*desktop*",
         [](Harness& h) { h.audio.succeed_open(AudioKind::Desktop, "Built-in Speakers"); },
         {SourceState::Live, "Desktop audio · Built-in Speakers"}},
        {"known app not running",
         CaptureKind::Voice,
         "Discord.exe",
         [](Harness&) {},
         {SourceState::Waiting, "Waiting for Discord to open"}},
        {"other app not running",
         CaptureKind::Voice,
         "obs64.exe",
         [](Harness&) {},
         {SourceState::Waiting, "Waiting for obs64 to open"}},
        {"no voice app chosen", CaptureKind::Voice, "", [](Harness&) {}, {SourceState::Waiting, "No voice app chosen"}},
        {"app live",
         CaptureKind::Voice,
         "Discord.exe",
         [](Harness& h) {
             h.table.set({kDiscordChild, kDiscord});
             h.audio.succeed_open(AudioKind::App, "");
         },
         {SourceState::Live, "Discord"}},
        {"app loopback refused",
         CaptureKind::Voice,
         "Discord.exe",
         [](Harness& h) {
             h.table.set({kDiscord});
             h.audio.fail_open(AudioKind::App, "Connection refused (111)");
         },
         {SourceState::Waiting, "Connection refused (111)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.set_up(h);
        // The 100 ms are shorter than the 1.5 s between attempts, so the status checked is the
        // result of the first attempt alone.
        h.run(c.kind, c.name, 100ms);
        EXPECT_EQ(h.source->status(), c.expected);
        EXPECT_EQ(h.audio.open_streams(), 0) << "the stream is closed when the thread ends";
    }
}

TEST(CaptureThread, OpensWhatItWasGiven) {
    Harness mic;
    mic.audio.succeed_open(AudioKind::Microphone, "Blue Yeti");
    mic.run(CaptureKind::Mic, "alsa_input.usb-Blue", 100ms);
    ASSERT_EQ(mic.audio.opens().size(), 1u);
    EXPECT_EQ(mic.audio.opens()[0].kind, AudioKind::Microphone);
    EXPECT_EQ(mic.audio.opens()[0].microphone_id, "alsa_input.usb-Blue");

    // The app's processes and their children, nothing else that plays.
    Harness app;
    // The unrelated process sits between the two wanted ones and also plays, so it is kept out by
    // its name and parent and not by its position or silence.
    app.table.set({kDiscordChild, {"bash", 77, 1}, kDiscord});
    app.audio.set_stream_owners({kDiscordChild.pid, 77, kDiscord.pid});
    app.audio.succeed_open(AudioKind::App, "");
    app.run(CaptureKind::Voice, "Discord.exe", 100ms);
    ASSERT_EQ(app.audio.opens().size(), 1u);
    EXPECT_EQ(app.audio.opens()[0].kind, AudioKind::App);
    EXPECT_EQ(app.audio.opens()[0].accepted_pids, (std::vector<uint32_t>{kDiscordChild.pid, kDiscord.pid}));
}

// Which processes are the voice app: the user's own instances of it, with their children,
// of those that play on this audio server.
TEST(CaptureThread, TheVoiceAppIsTheUsersOwnInstancesThatPlayHere) {
    struct Case {
        const char* what;
        std::vector<ProcessEntry> processes;
        std::vector<uint32_t> playing;  // processes with a stream on this server
        SourceStatus expected;
        std::vector<uint32_t> recorded;
    };
    const ProcessEntry idle{"Discord", 4000, 1};
    // The fourth field marks a process that does not belong to this user. The entry leaves it out
    // for the user's own processes.
    const ProcessEntry theirs{"Discord", 3000, 1, false};
    const Case cases[] = {
        {"an idle instance with a lower id beside the one that plays",
         {idle, kDiscord},
         {kDiscord.pid},
         {SourceState::Live, "Discord"},
         {kDiscord.pid}},
        {"two instances that both play",
         {idle, kDiscord},
         {idle.pid, kDiscord.pid},
         {SourceState::Live, "Discord"},
         {idle.pid, kDiscord.pid}},
        {"the sound from a child process",
         {kDiscord, kDiscordChild},
         {kDiscordChild.pid},
         {SourceState::Live, "Discord"},
         {kDiscordChild.pid}},
        {"the same name run by another user only",
         {theirs},
         {theirs.pid},
         {SourceState::Waiting, "Waiting for Discord to open"},
         {}},
        {"another user's copy plays, ours does not",
         {theirs, kDiscord},
         {theirs.pid},
         {SourceState::Waiting, "Waiting for Discord to play"},
         {}},
        {"ours plays on another audio server",
         {kDiscord},
         {},
         {SourceState::Waiting, "Waiting for Discord to play"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.table.set(c.processes);
        h.audio.set_stream_owners(c.playing);
        h.audio.succeed_open(AudioKind::App, "");
        h.run(CaptureKind::Voice, "Discord.exe", 200ms);
        EXPECT_EQ(h.source->status(), c.expected);
        const auto opens = h.audio.opens_of(AudioKind::App);
        if (c.recorded.empty()) {
            // A thread that waits for the app to play may or may not have opened a stream. If it
            // did, the stream must accept no process, so nothing of another user or of another
            // program is recorded. With no opens at all the loop checks nothing, and the status
            // above carries the test.
            for (const auto& open : opens) EXPECT_TRUE(open.accepted_pids.empty());
        } else {
            ASSERT_EQ(opens.size(), 1u);
            EXPECT_EQ(opens[0].accepted_pids, c.recorded);
        }
    }
}

TEST(CaptureThread, WaitingPadsSilenceAndRetriesEveryOneAndAHalfSeconds) {
    struct Case {
        const char* what;
        CaptureKind kind;
        std::string name;
        std::function<void(Harness&)> set_up;
        std::function<std::vector<nanoseconds>(Harness&)> attempts;
    };
    // Attempts come at 0, 1.5 and 3 s; the next would be at 4.5 s, after the end of the run. For
    // the app that is not running they are counted by looks at the process table, since without a
    // process there is nothing to open.
    const Case cases[] = {
        {"mic", CaptureKind::Mic, "",
         [](Harness& h) { h.audio.fail_open(AudioKind::Microphone, "Microphone not found"); },
         [](Harness& h) {
             std::vector<nanoseconds> at;
             for (const auto& open : h.audio.opens()) at.push_back(open.at);
             return at;
         }},
        {"desktop", CaptureKind::Voice, "*desktop*",
         [](Harness& h) { h.audio.fail_open(AudioKind::Desktop, "No speakers or headphones found"); },
         [](Harness& h) {
             std::vector<nanoseconds> at;
             for (const auto& open : h.audio.opens()) at.push_back(open.at);
             return at;
         }},
        {"app not running", CaptureKind::Voice, "Discord.exe", [](Harness&) {},
         [](Harness& h) { return h.processes.looked_at(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.set_up(h);
        // The ring starts full of a loud value, so finding silence at the end proves that padding
        // was written over it. An empty ring would look the same with or without padding.
        h.source->write(std::vector<float>(kSamplesPerSecond, 0.75F));

        const CaptureThreadSummary summary = h.run(c.kind, c.name, 4s);

        EXPECT_EQ(c.attempts(h), (std::vector<nanoseconds>{0s, 1500ms, 3s}));
        EXPECT_EQ(summary.last_aligned, 4s);
        // Padding stops 20 ms behind the clock, which leaves room for audio that is still on its
        // way: 4 s are 192,000 frames, less 960.
        EXPECT_EQ(summary.end_frame, 191'040) << "20 ms short of 4 s";
        EXPECT_TRUE(all_equal(h.source->last(kSamplesPerSecond), 0.0F)) << "the whole second is silence now";
        EXPECT_EQ(h.source->status().status, SourceState::Waiting);
    }
}

TEST(CaptureThread, StalledDeviceIsPaddedToTheClock) {
    struct Case {
        const char* what;
        CaptureKind kind;
        std::string name;
        AudioKind audio_kind;
    };
    const Case cases[] = {
        {"mic", CaptureKind::Mic, "", AudioKind::Microphone},
        {"silent app", CaptureKind::Voice, "Discord.exe", AudioKind::App},
        {"desktop", CaptureKind::Voice, "*desktop*", AudioKind::Desktop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.table.set({kDiscord});
        // A rate of 0 opens normally and then delivers no frames. The source must stay live, since
        // silence is no error, and the timeline is filled by padding alone: 144,000 frames for 3
        // s, less the 960 held back.
        h.audio.succeed_open(c.audio_kind, "Device", {.period = 20ms, .rate = 0.0});
        h.source->write(std::vector<float>(kSamplesPerSecond, 0.75F));

        const CaptureThreadSummary summary = h.run(c.kind, c.name, 3s);

        EXPECT_EQ(h.audio.frames_delivered(c.audio_kind), 0u);
        EXPECT_EQ(h.source->status().status, SourceState::Live);
        EXPECT_EQ(summary.last_aligned, 3s);
        EXPECT_EQ(summary.end_frame, 143'040) << "20 ms short of 3 s";
        EXPECT_TRUE(all_equal(h.source->last(kSamplesPerSecond), 0.0F));
    }
}

// A server whose replies place audio far in the future: what would land more than 2 s
// ahead of now is left out, and the track stays padded to the clock.
TEST(CaptureThread, AudioPlacedFarInTheFutureIsLeftOut) {
    struct Case {
        nanoseconds reply_offset;
        int64_t end;
    };
    // The run lasts 2 s, or 96,000 frames. An offset of 1.5 s is within the limit, so its audio is
    // kept and the track ends 72,000 frames later, at 168,000. An offset of 5 s is over the limit,
    // so all of it is dropped and only padding remains: 96,000 − 960 = 95,040.
    const Case cases[] = {{0s, 96'000}, {1500ms, 168'000}, {5s, 95'040}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply_offset.count());
        Harness h;
        h.audio.succeed_open(AudioKind::Microphone, "Mic", {.period = 20ms, .reply_offset = c.reply_offset});

        const CaptureThreadSummary summary = h.run(CaptureKind::Mic, "", 2s);

        EXPECT_EQ(summary.last_aligned, 2s);
        EXPECT_EQ(summary.end_frame, c.end);
    }
}

TEST(CaptureThread, KeepsTheToneItReadsAtItsFrames) {
    Harness h;
    h.audio.succeed_open(AudioKind::Microphone, "Mic", {.period = 20ms, .amplitude = 0.25F});
    const CaptureThreadSummary summary = h.run(CaptureKind::Mic, "", 1s);

    ASSERT_EQ(summary.end_frame, 48'000);
    ASSERT_EQ(h.audio.frames_delivered(AudioKind::Microphone), 48'000u);
    // The ring's newest second is frames 0 … 47,999 of the timeline, as captured.
    const std::vector<float> newest = h.source->last(kSamplesPerSecond);
    // Samples are interleaved, left then right, so frame f sits at 2f and 2f + 1. The comparison
    // is exact: reading, placing and storing must not alter a sample.
    for (uint64_t frame = 0; frame < kFramesPerSecond; ++frame) {
        const float want = fake::fake_tone_sample(frame, 0.25F);
        ASSERT_EQ(newest[frame * 2], want) << frame;
        ASSERT_EQ(newest[frame * 2 + 1], want) << frame;
    }
}

// A click at 2 s (timeline frame 96,000) played into both tracks, whose devices deliver it
// late, unevenly, in bursts, after a stall or through a tap that joined later: in a clip of
// the last 2 s it starts at the same sample of both tracks. A clip ends where the later
// track's audio has come to, so the click lies further in when a device delivers late.
TEST(CaptureThread, AClickLandsAtTheSameSampleOfBothTracks) {
    // The click is 48 frames long, which is 1 ms, at 0.5. The hum of 0.125 stays below the 0.25
    // used to find the click, so a mixed track still shows the click first. Where both sound, the
    // taps add up to 0.625.
    const auto click = [](uint64_t frame) { return frame >= 96'000 && frame < 96'048 ? 0.5F : 0.0F; };
    const auto hum = [](uint64_t) { return 0.125F; };
    struct Check {
        int64_t frame;  // on the timeline
        float voice;    // the voice track's left sample there
    };
    struct Case {
        const char* what;
        fake::StreamScript voice;
        fake::StreamScript mic;
        // Changes the voice device's script as the clock passes: (now, script to change).
        std::function<void(nanoseconds, fake::StreamScript&)> voice_story;
        // This is the earlier of the two end frames and includes padding, so it can lie after the
        // last audio received. With 80 ms latency the voice is padded to 143,040, yet its audio
        // has only come to 140,160. The clip ends there and starts 96,000 frames before, at
        // 44,160, so the click at 96,000 is 51,840 frames in, which is sample 103,680.
        int64_t clip_end;  // the frame both tracks end at
        size_t click_at;   // the click's first sample in both tracks
        std::vector<Check> checks;
    };
    const Case cases[] = {
        {"both on time", {.tone = click}, {.tone = click}, nullptr, 144'000, 96'000, {}},
        {"different latency and jitter",
         {.tone = click, .latency = 30ms, .jitter = 10ms},
         {.tone = click, .latency = 5ms, .jitter = 15ms},
         nullptr,
         143'040,
         99'456,
         {}},
        {"voice in 250 ms bursts", {.tone = click, .burst = 250ms}, {.tone = click}, nullptr, 143'040, 109'440, {}},
        {"voice later than the padding",
         {.tone = click, .latency = 80ms},
         {.tone = click},
         nullptr,
         143'040,
         103'680,
         {}},
        {"a 60 ms stall over the click",
         {.tone = click},
         {.tone = click},
         [](nanoseconds now, fake::StreamScript& script) { script.held = now >= 1980ms && now < 2040ms; },
         144'000,
         96'000,
         {}},
        {"paused from 1 s to 1.5 s, then resumed",
         {.tone = hum},
         {.tone = click},
         [&](nanoseconds now, fake::StreamScript& script) {
             // A rate of 0 loses the audio instead of delaying it. Frame 66,000 is 1.375 s, inside
             // the window, and must be silent, while frames 52,000 and 80,000 on either side hold
             // the hum.
             script.rate = now > 1250ms && now <= 1500ms ? 0.0 : 1.0;
             script.tone = [hum, click](uint64_t frame) { return hum(frame) + click(frame); };
         },
         144'000,
         96'000,
         {{52'000, 0.125F}, {66'000, 0.0F}, {80'000, 0.125F}, {96'000, 0.625F}}},
        {"a tap that joins at 1.5 s carries the click",
         {.tone = hum, .more_taps = {{.tone = click, .joins_after = 1500ms}}},
         {.tone = click},
         nullptr,
         144'000,
         96'000,
         {{60'000, 0.125F}, {96'000, 0.625F}}},
        {"a second tap stalls from 1.5 s to 2.5 s",
         {.tone = click, .more_taps = {{.tone = hum}}},
         {.tone = click},
         [&](nanoseconds now, fake::StreamScript& script) { script.more_taps[0].held = now >= 1500ms && now < 2500ms; },
         144'000,
         96'000,
         {{96'000, 0.625F}, {110'000, 0.125F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness voice;
        Harness mic;
        // Five seconds hold the whole run of 3 s, so the 2 s clip can be cut wherever the later
        // track ends.
        voice.source->reset_ring(5 * kSamplesPerSecond);
        mic.source->reset_ring(5 * kSamplesPerSecond);
        voice.audio.succeed_open(AudioKind::Desktop, "Speakers", c.voice);
        mic.audio.succeed_open(AudioKind::Microphone, "Mic", c.mic);
        if (c.voice_story) {
            voice.after_read = [&](AudioKind, nanoseconds now) {
                // Every call begins again from the row's script, so a stall or a changed rate ends
                // by itself once the story no longer sets it. The 20 ms added to the time are one
                // read, because the new script takes effect with the read that follows.
                fake::StreamScript script = c.voice;
                c.voice_story(now + 20ms, script);  // for the next read
                voice.audio.succeed_open(AudioKind::Desktop, "Speakers", script);
            };
        }
        // Each track on its own clock, both from 0: one timeline.
        voice.run(CaptureKind::Voice, "*desktop*", 3s);
        mic.run(CaptureKind::Mic, "", 3s);

        std::vector<float> voice_track;
        std::vector<float> mic_track;
        CaptureSource::last_of_both(*voice.source, *mic.source, 2 * kSamplesPerSecond, voice_track, mic_track);
        EXPECT_EQ(std::min(voice.source->end_frame(), mic.source->end_frame()), c.clip_end);
        const auto loud = [](const std::vector<float>& track) {
            // If nothing is loud enough this gives the track's size, 192,000, which matches no
            // expected position, so a lost click fails the check.
            return static_cast<size_t>(std::find_if(track.begin(), track.end(), [](float v) { return v > 0.25F; }) -
                                       track.begin());
        };
        EXPECT_EQ(loud(voice_track), c.click_at);
        EXPECT_EQ(loud(mic_track), c.click_at);
        for (const Check& check : c.checks) {
            // Turns a timeline frame into the index of its left sample, taking the clip to start
            // 96,000 frames before clip_end. That holds for the rows with checks, which end at
            // 144,000 with their audio complete: frame 96,000 gives (96,000 − 48,000) × 2 =
            // 96,000.
            const auto index = static_cast<size_t>(check.frame - (c.clip_end - 96'000)) * 2;
            ASSERT_LT(index, voice_track.size());
            EXPECT_EQ(voice_track[index], check.voice) << "at frame " << check.frame;
        }
    }
}

// Capture paused for a minute and resumed: the rings' audio from before the pause is
// still the newest, both tracks moved up by the same amount, so they stay in step.
TEST(RestartCapture, ResumingAfterAPauseKeepsBothTracksInStep) {
    auto voice = std::make_shared<CaptureSource>();
    auto mic = std::make_shared<CaptureSource>();
    // Eight samples are four stereo frames, small enough to write the whole content out. The voice
    // holds frames 100 and 101 and so ends at 102; the mic holds 99 and 100 and ends at 101.
    voice->reset_ring(8);
    mic->reset_ring(8);
    AudioBlock block;
    block.add(100, std::vector<float>{1, 1, 2, 2});
    voice->mix(block, 1'000);
    block.clear();
    block.add(99, std::vector<float>{3, 3, 4, 4});
    mic->mix(block, 1'000);

    CaptureSource::continue_both_at(*voice, *mic, 1'000, 1'000);  // a gap of 898 frames: kept
    EXPECT_EQ(voice->end_frame(), 102);
    // The gap from 102 to 5,000 is over the limit of 1,000, so both tracks move by the same 4,898
    // frames. The mic goes from 101 to 4,999 and stays one frame behind. Moving each to 5,000 by
    // itself would shift the two against each other.
    CaptureSource::continue_both_at(*voice, *mic, 5'000, 1'000);

    EXPECT_EQ(voice->end_frame(), 5'000);
    EXPECT_EQ(mic->end_frame(), 4'999);
    std::vector<float> voice_track;
    std::vector<float> mic_track;
    CaptureSource::last_of_both(*voice, *mic, 8, voice_track, mic_track);
    // Both are cut at the earlier end, 4,999, so the voice's last frame with the value 2 falls
    // outside. The frame once numbered 100 is now the last in both tracks: 1 in the voice and 4 in
    // the mic.
    EXPECT_EQ(voice_track, (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(mic_track, (std::vector<float>{0, 0, 0, 0, 3, 3, 4, 4}));
}

// A phase-continuous sine through a tap: what the track holds, frame by frame.
namespace continuity {

constexpr double kHz = 197.0;  // 48,000 / 197 is no whole number: no shift of the track looks like another
constexpr double kAmplitude = 0.5;
constexpr double kOmega = 2.0 * 3.14159265358979323846 * kHz / 48'000.0;

// Takes a fractional position so that a device with a fast or slow clock can be asked for the
// sound between two whole frames.
float sine(double captured) { return static_cast<float>(kAmplitude * std::sin(kOmega * captured)); }

struct ZeroRun {
    size_t start = 0;  // frame index in the track
    size_t frames = 0;
};

struct Findings {
    std::vector<ZeroRun> zeros;  // runs of exact silence inside the sound
    std::vector<size_t> breaks;  // frames where the sine does not continue, away from those runs
    double offset_at_end = 0.0;  // frames later than the timeline in the last second
};

// Walks the left channel: a sine's samples keep y[n+1] + y[n-1] = 2 cos(w) y[n], which a
// single frame cut or repeated breaks by far more than resampling noise.
Findings examine(const std::vector<float>& track, int64_t end_frame) {
    const size_t frames = track.size() / 2;
    // Reads the left channel only; the right one is not looked at here.
    const auto y = [&](size_t n) { return static_cast<double>(track[n * 2]); };
    size_t first = 0;
    while (first < frames && y(first) == 0.0) ++first;
    // Silence before the first and after the last sound is the start of the ring or the padding at
    // its end, not a loss, so it is cut off before runs are counted.
    size_t last = frames;
    while (last > first && y(last - 1) == 0.0) --last;
    Findings found;
    for (size_t n = first; n < last;) {
        if (y(n) != 0.0) {
            ++n;
            continue;
        }
        size_t m = n;
        while (m < last && y(m) == 0.0) ++m;
        // A sine may touch exactly 0 at a crossing, as it does at frame 0. Only four or more zeros
        // in a row count as silence.
        if (m - n >= 4) found.zeros.push_back(ZeroRun{n, m - n});
        n = m;
    }
    // The test on frame n reads its two neighbours as well, so it fails at the edges of a silence
    // although nothing there is out of place. The margin on both sides keeps a loss from being
    // counted as a break too.
    const auto near_zeros = [&](size_t n) {
        return std::any_of(found.zeros.begin(), found.zeros.end(),
                           [&](const ZeroRun& run) { return n + 2 >= run.start && n <= run.start + run.frames + 1; });
    };
    const double twice_cos = 2.0 * std::cos(kOmega);
    for (size_t n = first + 1; n + 1 < last; ++n) {
        const double residual = y(n + 1) + y(n - 1) - twice_cos * y(n);
        // For an unbroken sine the residual is 0 apart from rounding. One frame cut near a zero
        // crossing shifts the next sample by about 0.5 × 0.0258 = 0.013, well over the limit of
        // 0.002.
        if (std::fabs(residual) > 2e-3 && !near_zeros(n)) {
            // A single seam upsets the residual at neighbouring frames. Frames within two of the
            // last noted break belong to it, so one seam gives one entry.
            if (found.breaks.empty() || n > found.breaks.back() + 2) found.breaks.push_back(n);
        }
    }
    // The phase of the last second against the timeline's own sine.
    double c = 0.0;
    double s = 0.0;
    const size_t from = last > 48'000 ? last - 48'000 : first;
    for (size_t n = from; n < last; ++n) {
        // The track ends at end_frame, so index n is timeline frame end_frame − frames + n.
        // Without this the phase would be measured from the start of the ring and not from the
        // timeline.
        const double frame = static_cast<double>(end_frame - static_cast<int64_t>(frames) + static_cast<int64_t>(n));
        c += y(n) * std::cos(kOmega * frame);
        s += y(n) * std::sin(kOmega * frame);
    }
    // For a sine that is d frames late, the two sums are in proportion to −sin(wd) and cos(wd), so
    // the angle divided by w gives d, positive when late. The angle covers one period of about
    // 243.7 frames, so offsets past about 122 frames either way wrap around and cannot be told
    // from small ones.
    found.offset_at_end = std::atan2(-c, s) / kOmega;
    return found;
}

}  // namespace continuity

// Each track is a faithful copy of its tap: sample k+1 right after sample k whatever the
// replies do, silence only where audio was lost, exactly that long, and both tracks within
// 1 ms of the timeline at the end.
TEST(CaptureThread, TracksStayContinuousWhateverTheRepliesDo) {
    using continuity::sine;
    struct Case {
        const char* what;
        fake::StreamScript voice;
        std::function<void(nanoseconds, fake::StreamScript&)> story;  // changes the voice device as time passes
        nanoseconds run_for;
        std::vector<size_t> lost;  // the silences expected, in frames
        size_t joins;              // places the sine may break right where a loss only the replies show began
        // Whether the tap is resampled; unset where either is right (a start that the first
        // replies could place only within a millisecond or two may be steered onto the fit).
        std::optional<bool> resamples;
        // The track ends on the timeline; false where the replies stepped and the audio went
        // on, so what follows lies that much early, as an independent recording has it.
        bool on_timeline = true;
    };
    const auto stall = [](nanoseconds from, nanoseconds to, bool in_count) {
        return [=](nanoseconds now, fake::StreamScript& script) {
            // With a rate of 0 the tap captures nothing while the clock runs on. The flag decides
            // whether the tap's own count of frames reveals the gap; if not, only the timing of
            // its replies can show it.
            script.rate = now > from && now <= to ? 0.0 : 1.0;
            script.loss_in_count = in_count;
        };
    };
    // A loss shown by the count becomes silence of the same length, even 40 ms, which is 1,920
    // frames. If only the replies show it, 40 ms is not enough: the audio goes on and the sine has
    // one join. Half a second does become silence, 24,000 frames. A clock that is 100 ppm off
    // gains or loses 576 frames in 120 s, or 12 ms, so it has to be resampled to end within 1 ms.
    const Case cases[] = {
        {"replies scattered by ±5 ms", {.tone = sine, .reply_scatter = 5ms}, nullptr, 20s, {}, 0, false},
        {"replies up to a 21 ms cycle late",
         {.tone = sine, .reply_scatter = 21ms, .spread = TimingSpread::OnlyLate},
         nullptr,
         20s,
         {},
         0,
         std::nullopt},
        {"audio in 250 ms bursts, replies ±2 ms",
         {.tone = sine, .burst = 250ms, .reply_scatter = 2ms},
         nullptr,
         20s,
         {},
         0,
         false},
        {"a 60 ms stall that loses nothing",
         {.tone = sine, .reply_scatter = 1ms},
         [](nanoseconds now, fake::StreamScript& script) { script.held = now > 10s && now <= 10060ms; },
         20s,
         {},
         0,
         false},
        {"40 ms lost, shown by the tap's count", {.tone = sine}, stall(10s, 10040ms, true), 20s, {1'920}, 0, false},
        {"a 40 ms stall only the replies show: the audio goes on",
         {.tone = sine},
         stall(10s, 10040ms, false),
         20s,
         {},
         1,
         false,
         false},
        {"the app paused for half a second", {.tone = sine}, stall(10s, 10500ms, false), 20s, {24'000}, 0, false},
        {"the app stopped for a second, its stream giving 0.9 s of digital silence",
         {.tone = sine, .reply_scatter = 1ms},
         [](nanoseconds now, fake::StreamScript& script) {
             // Here the stream never stops. It delivers less than real time, with exact zeros as
             // content, and the track must still show one silence of the whole second, 48,000
             // frames, and not a shorter one followed by sound that comes too early.
             const bool stopped = now > 10s && now <= 11s;
             script.rate = stopped ? 0.9 : 1.0;
             script.tone = [](double captured) {
                 return captured >= 480'000 && captured < 528'000 ? 0.0F : sine(captured);
             };
         },
         30s,
         {48'000},
         0,
         false},
        {"a graph stall with replies up to a 5 ms cycle late: the audio goes on, nothing is steered",
         {.tone = sine, .reply_scatter = 5ms, .spread = TimingSpread::OnlyLate},
         stall(10s, 10040ms, false),
         40s,
         {},
         1,
         false,
         false},
        {"the app paused for half a second, replies up to a 5 ms cycle late",
         {.tone = sine, .reply_scatter = 5ms, .spread = TimingSpread::OnlyLate},
         stall(10s, 10500ms, false),
         20s,
         {24'000},
         0,
         false},
        {"a clock 100 ppm fast, replies ±1 ms",
         {.rate = 1.0001, .tone = sine, .reply_scatter = 1ms},
         nullptr,
         120s,
         {},
         0,
         true},
        {"a clock 100 ppm slow, replies ±1 ms",
         {.rate = 0.9999, .tone = sine, .reply_scatter = 1ms},
         nullptr,
         120s,
         {},
         0,
         true},
        {"the timeline's own clock, replies ±1 ms", {.tone = sine, .reply_scatter = 1ms}, nullptr, 120s, {}, 0, false},
        {"a server that keeps one clock is never steered, whatever its replies say",
         {.rate = 1.0001, .tone = sine, .reply_scatter = 1ms, .one_clock = true},
         nullptr,
         60s,
         {},
         0,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness voice;
        Harness mic;
        // Two seconds more than the run, so nothing recorded is pushed out. The part never written
        // stays silent, and examine cuts it off.
        const size_t ring =
            static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(c.run_for).count() + 2) *
            kSamplesPerSecond;
        voice.source->reset_ring(ring);
        mic.source->reset_ring(ring);
        voice.audio.succeed_open(AudioKind::Desktop, "Speakers", c.voice);
        mic.audio.succeed_open(AudioKind::Microphone, "Mic", {.tone = sine});
        if (c.story) {
            voice.after_read = [&](AudioKind, nanoseconds now) {
                fake::StreamScript script = c.voice;
                c.story(now + 20ms, script);  // for the next read
                voice.audio.succeed_open(AudioKind::Desktop, "Speakers", script);
            };
        }
        // The thread reports losses and steering on stderr, so the output of both runs is
        // collected to be counted below. The mic runs on a plain device and must add no line.
        testing::internal::CaptureStderr();
        voice.run(CaptureKind::Voice, "*desktop*", c.run_for);
        mic.run(CaptureKind::Mic, "", c.run_for);
        const std::string log = testing::internal::GetCapturedStderr();

        std::vector<float> voice_track;
        std::vector<float> mic_track;
        const int64_t end = CaptureSource::last_of_both(*voice.source, *mic.source, ring, voice_track, mic_track);
        const continuity::Findings heard = continuity::examine(voice_track, end);
        const continuity::Findings said = continuity::examine(mic_track, end);

        // Exactly the silence lost; where it is told only by scattered replies, to within 1 ms.
        const size_t tolerance = c.voice.reply_scatter > 0ns ? 48 : 0;
        ASSERT_EQ(heard.zeros.size(), c.lost.size());
        for (size_t i = 0; i < c.lost.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(heard.zeros[i].frames), static_cast<double>(c.lost[i]),
                        static_cast<double>(tolerance));
        }
        EXPECT_EQ(heard.breaks.size(), c.joins) << "first at frame " << (heard.breaks.empty() ? 0 : heard.breaks[0]);
        EXPECT_TRUE(said.zeros.empty() && said.breaks.empty());
        if (c.on_timeline) {
            EXPECT_LT(std::fabs(heard.offset_at_end), 48.0) << "the voice track is off the timeline by more than 1 ms";
        }
        EXPECT_LT(std::fabs(said.offset_at_end), 1.0);
        // Resampling is recognised by a word in the log, so rewording that message in the engine
        // breaks these checks.
        const bool resampled = log.find("steering") != std::string::npos;
        if (c.resamples) {
            EXPECT_EQ(resampled, *c.resamples) << log;
        }
        // One line for each silence and one for steering, however long it goes on. A stall after
        // which the audio simply continues counts under joins and writes no line.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
                  static_cast<std::ptrdiff_t>(c.lost.size() + (resampled ? 1 : 0)))
            << "each discontinuity is told once: " << log;
    }
}

// A tap on the timeline's own clock passes through bit for bit.
TEST(CaptureThread, ATapOnTheTimelinesClockIsCopiedBitForBit) {
    Harness h;
    h.source->reset_ring(62 * kSamplesPerSecond);
    h.audio.succeed_open(AudioKind::Microphone, "Mic", {.tone = continuity::sine, .reply_scatter = 3ms});
    h.run(CaptureKind::Mic, "", 60s);
    const std::vector<float> track = h.source->last(62 * kSamplesPerSecond);
    const int64_t first_frame = h.source->end_frame() - 62 * 48'000;
    size_t first = 0;
    while (track[first * 2] == 0.0F) ++first;
    // Wherever the replies put its start, every later frame is the device's own sample.
    const int64_t shift = [&] {
        // Two neighbouring samples are compared because a sine takes each value twice in a period,
        // once rising and once falling. If no shift fits, the result of 1,000 fails the bound of
        // 48 that follows, so resampled audio cannot pass.
        for (int64_t s = -240; s <= 240; ++s) {
            if (track[first * 2] ==
                    continuity::sine(static_cast<double>(first_frame + static_cast<int64_t>(first) - s)) &&
                track[first * 2 + 2] ==
                    continuity::sine(static_cast<double>(first_frame + static_cast<int64_t>(first) + 1 - s)))
                return s;
        }
        return int64_t{1'000};
    }();
    ASSERT_LT(std::abs(shift), 48) << "its start is within 1 ms";
    size_t differing = 0;
    // The last 960 frames, 20 ms, are left out of the comparison. All others must match in both
    // channels without tolerance.
    for (size_t n = first; n < track.size() / 2 - 960; ++n) {
        const float want = continuity::sine(static_cast<double>(first_frame + static_cast<int64_t>(n) - shift));
        differing += track[n * 2] != want || track[n * 2 + 1] != want;
    }
    EXPECT_EQ(differing, 0u);
}

TEST(CaptureThread, RaisesTheLevelToTheBlockPeak) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        fake::StreamScript stream;
        float level;
    };
    // The level is the largest magnitude, so −0.5 counts as 0.5. NaN has to be skipped explicitly,
    // since comparisons with it are false and could hide or spread it. Values beyond full scale,
    // infinity among them, are limited to 1.
    const Case cases[] = {
        {"tone", {.amplitude = 0.25F}, 0.25F},
        {"NaN ignored", {.tone = [](uint64_t frame) { return frame % 2 == 0 ? kNaN : -0.5F; }}, 0.5F},
        {"capped at 1", {.amplitude = 3.0F}, 1.0F},
        {"infinity capped", {.tone = [](uint64_t frame) { return frame == 3 ? -kInfinity : 0.1F; }}, 1.0F},
        {"silence", {.amplitude = 0.0F}, 0.0F},
        {"nothing delivered", {.rate = 0.0}, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.audio.succeed_open(AudioKind::Microphone, "Mic", c.stream);
        // The run is as long as one 20 ms period, so the level comes from the first read.
        h.run(CaptureKind::Mic, "", 20ms);
        EXPECT_EQ(h.source->take_level(), c.level);
    }
}

TEST(CaptureThread, ReadErrorReconnectsAtOnce) {
    Harness h;
    h.audio.succeed_open(AudioKind::Microphone, "USB Mic");
    h.after_read = [&](AudioKind, nanoseconds now) {
        // The hook runs during the read at 500 ms and makes the next one fail. That read is at 520
        // ms, and the reopening carries the same time: a lost device does not wait out the 1.5 s
        // that follow a failed open.
        if (now == 500ms) {
            h.audio.fail_next_read(AudioKind::Microphone);
        }
    };

    h.run(CaptureKind::Mic, "", 1s);

    const std::vector<SourceStatus> expected{{SourceState::Off, ""},
                                             {SourceState::Live, "USB Mic"},
                                             {SourceState::Waiting, "Audio device changed, reconnecting"},
                                             {SourceState::Live, "USB Mic"}};
    EXPECT_EQ(h.history.seen(), expected);
    const auto opens = h.audio.opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].at, 520ms) << "reopened right after the failed read";
}

TEST(CaptureThread, ReconnectToAMissingDeviceWaitsAndRetries) {
    Harness h;
    h.audio.succeed_open(AudioKind::Microphone, "USB Mic");
    h.after_read = [&](AudioKind, nanoseconds now) {
        if (now == 500ms) {
            h.audio.fail_next_read(AudioKind::Microphone);
            h.audio.fail_open(AudioKind::Microphone, "Microphone not found");
        }
    };
    h.after_open = [&](const fake::OpenRecord& record) {
        // The outcome of the open at 2,020 ms is already settled when this hook runs, so the new
        // device answers only the attempt after it, 1.5 s later at 3,520 ms.
        if (record.at == 2020ms) {
            h.audio.succeed_open(AudioKind::Microphone, "Headset");
        }
    };

    h.run(CaptureKind::Mic, "alsa_input.usb", 5s);

    const std::vector<SourceStatus> expected{{SourceState::Off, ""},
                                             {SourceState::Live, "USB Mic"},
                                             {SourceState::Waiting, "Audio device changed, reconnecting"},
                                             {SourceState::Waiting, "Microphone not found"},
                                             {SourceState::Live, "Headset"}};
    EXPECT_EQ(h.history.seen(), expected);
    std::vector<nanoseconds> at;
    for (const auto& open : h.audio.opens()) at.push_back(open.at);
    EXPECT_EQ(at, (std::vector<nanoseconds>{0s, 520ms, 2020ms, 3520ms}));
}

TEST(CaptureThread, AppClosingIsNoticedAndWaitedFor) {
    Harness h;
    h.table.set({kDiscord, kDiscordChild});
    h.audio.succeed_open(AudioKind::App, "");
    h.after_read = [&](AudioKind, nanoseconds now) {
        if (now == 1s) {
            h.table.set({{"bash", 77, 1}});
        }
    };
    h.processes.after_look = [&](nanoseconds now) {
        // The first look after 3 s is the one at 3,520 ms. It still gets the table without the
        // app, because the hook runs after the copy, so the new process is found at the next
        // attempt, 5,020 ms.
        if (now >= 3s) {
            h.table.set({{"Discord", 5000, 1}});
        }
    };

    h.run(CaptureKind::Voice, "Discord.exe", 6s);

    const std::vector<SourceStatus> expected{{SourceState::Off, ""},
                                             {SourceState::Live, "Discord"},
                                             {SourceState::Waiting, "Discord closed"},
                                             {SourceState::Waiting, "Waiting for Discord to open"},
                                             {SourceState::Live, "Discord"}};
    EXPECT_EQ(h.history.seen(), expected);
    const auto opens = h.audio.opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].at, 5020ms) << "the new Discord, process 5000";
    // While live only the app's own process is looked up, more than 2 s apart; the whole
    // table is scanned only to find the app again.
    EXPECT_EQ(h.processes.identified_at(), (std::vector<nanoseconds>{0s, 2020ms, 5020ms}));
    EXPECT_EQ(h.processes.looked_at(), (std::vector<nanoseconds>{0s, 2020ms, 3520ms, 5020ms}));
    EXPECT_EQ(opens[1].at, 5020ms);
}

TEST(CaptureThread, AnAppIdTakenByANewProcessIsNoticed) {
    Harness h;
    h.table.set({kDiscord});
    h.audio.succeed_open(AudioKind::App, "");
    h.after_read = [&](AudioKind, nanoseconds now) {
        if (now == 1s) {
            // The id stays in the table and only the identity behind it changes, as when a system
            // reuses the id of an ended process. Checking that the id exists would miss this. The
            // new holder has the right name, so it is opened at once, without a wait.
            h.table.set_identity(kDiscord.pid, 77);
        }
    };

    h.run(CaptureKind::Voice, "Discord.exe", 3s);

    const std::vector<SourceStatus> expected{{SourceState::Off, ""},
                                             {SourceState::Live, "Discord"},
                                             {SourceState::Waiting, "Discord closed"},
                                             {SourceState::Live, "Discord"}};
    EXPECT_EQ(h.history.seen(), expected);
    const auto opens = h.audio.opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].at, 2020ms);
}

TEST(CaptureThread, AnAppGoneBeforeItsStreamOpenedIsNoticedAtTheFirstCheck) {
    Harness h;
    h.table.set({kDiscord});
    h.audio.succeed_open(AudioKind::App, "");
    h.processes.after_look = [&](nanoseconds now) {
        // The scan finds the app, but by the time its identity is asked for the process is gone.
        // The thread still opens the stream and goes live. It must not take the missing identity
        // for a valid one, or the later check would find nothing changed and wait forever.
        if (now == 0s) h.table.set({});  // ends between the table's look and its own
    };

    h.run(CaptureKind::Voice, "Discord.exe", 3s);

    const std::vector<SourceStatus> expected{{SourceState::Off, ""},
                                             {SourceState::Live, "Discord"},
                                             {SourceState::Waiting, "Discord closed"},
                                             {SourceState::Waiting, "Waiting for Discord to open"}};
    EXPECT_EQ(h.history.seen(), expected);
}

TEST(CaptureThread, NewerStartEndsTheThreadWithoutTouchingTheStatus) {
    const SourceStatus newer{SourceState::Live, "Headset"};
    struct Case {
        const char* what;
        std::function<void(Harness&)> set_up;
    };
    // Each row lets another start take the source at a different moment: during a normal read,
    // inside an open that works, inside one that fails, and inside a failing read. After each of
    // these the thread would normally set a status of its own, and it has to see the new
    // generation first.
    const Case cases[] = {
        {"while live",
         [&](Harness& h) {
             h.audio.succeed_open(AudioKind::Microphone, "USB Mic");
             h.after_read = [&h, &newer](AudioKind, nanoseconds now) {
                 if (now == 200ms) h.take_over(newer);
             };
         }},
        {"during a successful open",
         [&](Harness& h) {
             h.audio.succeed_open(AudioKind::Microphone, "USB Mic");
             h.after_open = [&h, &newer](const fake::OpenRecord&) { h.take_over(newer); };
         }},
        {"during a failed open",
         [&](Harness& h) {
             h.audio.fail_open(AudioKind::Microphone, "Microphone not found");
             h.after_open = [&h, &newer](const fake::OpenRecord&) { h.take_over(newer); };
         }},
        {"during the read that fails",
         [&](Harness& h) {
             h.audio.succeed_open(AudioKind::Microphone, "USB Mic");
             h.after_read = [&h, &newer](AudioKind, nanoseconds now) {
                 if (now == 200ms) h.audio.fail_next_read(AudioKind::Microphone);
                 if (now == 220ms) h.take_over(newer);  // the failing read
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.set_up(h);
        h.run(CaptureKind::Mic, "", 10s);
        EXPECT_EQ(h.source->status(), newer);
        EXPECT_EQ(h.audio.open_streams(), 0);
        // The limit of 10 s is only a backstop. Ending before it shows that the takeover stopped
        // the thread and not the clock.
        EXPECT_LT(h.manual_clock.monotonic_now(), 10s) << "ended at its next check";
    }
}

TEST(CaptureThread, EndingWhileWaitingLeavesTheWaitingText) {
    Harness h;
    h.audio.fail_open(AudioKind::Microphone, "Microphone not found");
    h.run(CaptureKind::Mic, "", 700ms);
    EXPECT_EQ(h.source->status(), (SourceStatus{SourceState::Waiting, "Microphone not found"}));
    // The next attempt would be at 1.5 s. Ending at exactly 700 ms shows that the wait is made of
    // short sleeps with a check between them; a single long sleep would have carried the clock to
    // 1.5 s.
    EXPECT_EQ(h.manual_clock.monotonic_now(), 700ms);
}

// Both tracks run a whole simulated day, each on its own clock from the same start: the
// silent app's track only by padding, the mic's alternating between a few live seconds
// and a stalled rest of each hour. A day later the two still end together and the mic's
// tone sits at the frames it was captured at.
TEST(CaptureThread, TwentyFourHoursKeepVoiceAndMicOnTheClock) {
    Harness voice_run;
    Harness mic_run;
    // The first 5 s of every hour in 100 ms reads, the rest of the hour in one long read;
    // the mic plays its tone in those seconds, the silent app never delivers anything.
    const auto pace = [](Harness& h, AudioKind kind, nanoseconds now) {
        const double rate = kind == AudioKind::Microphone ? 1.0 : 0.0;
        const char* device = kind == AudioKind::Microphone ? "Desk Mic" : "";
        // The remainder within the hour picks the pace, and the long read lasts exactly to the
        // next full hour: at 5 s past, the period is 3,595 s. A day then takes some fifty reads an
        // hour and not 180,000.
        const nanoseconds into_hour = now % 1h;
        if (into_hour < 5s) {
            // The buffer is enlarged to 4,800 frames because that is what 100 ms at full rate
            // deliver.
            h.audio.succeed_open(kind, device, {.period = 100ms, .rate = rate, .buffer_frames = 4'800});
            return;
        }
        h.audio.succeed_open(kind, device, {.period = 1h - into_hour, .rate = 0.0});
    };
    voice_run.table.set({kDiscord});
    pace(voice_run, AudioKind::App, 0s);
    pace(mic_run, AudioKind::Microphone, 0s);
    // The next script is set after each read, so every read has the length that fits the time at
    // which it starts.
    voice_run.after_read = [&](AudioKind kind, nanoseconds now) { pace(voice_run, kind, now); };
    mic_run.after_read = [&](AudioKind kind, nanoseconds now) { pace(mic_run, kind, now); };

    const CaptureThreadSummary voice_summary = voice_run.run(CaptureKind::Voice, "Discord.exe", 24h + 1s);
    const CaptureThreadSummary mic_summary = mic_run.run(CaptureKind::Mic, "", 24h + 1s);
    const std::shared_ptr<CaptureSource>& voice = voice_run.source;
    const std::shared_ptr<CaptureSource>& mic = mic_run.source;

    EXPECT_EQ(voice_summary.last_aligned, 24h + 1s);
    EXPECT_EQ(mic_summary.last_aligned, 24h + 1s);
    // A day and a second are 4,147,248,000 frames. The app's track is only padded and stays 960
    // behind, while the mic's last 100 ms read brings real audio up to the present.
    EXPECT_EQ(voice_summary.end_frame, 4'147'247'040) << "20 ms short of a day and a second";
    EXPECT_EQ(mic_summary.end_frame, 4'147'248'000) << "its last read ends now";
    EXPECT_GT(mic_run.audio.frames_delivered(AudioKind::Microphone), 0u);
    EXPECT_EQ(voice->status(), (SourceStatus{SourceState::Live, "Discord"}));
    EXPECT_EQ(mic->status(), (SourceStatus{SourceState::Live, "Desk Mic"}));

    // A clip of the last second: equal lengths, the voice silent, and every mic sample
    // either silence (a stall) or the tone of the frame it was captured at.
    std::vector<float> voice_track;
    std::vector<float> mic_track;
    CaptureSource::last_of_both(*voice, *mic, kSamplesPerSecond, voice_track, mic_track);
    ASSERT_EQ(voice_track.size(), kSamplesPerSecond);
    ASSERT_EQ(mic_track.size(), kSamplesPerSecond);
    EXPECT_TRUE(all_equal(voice_track, 0.0F));
    // The clip ends with the shorter track, the voice, so its first frame is 4,147,199,040. That
    // is 960 frames before the 24 hour mark, where the mic starts to sound again.
    const int64_t first = std::min(voice->end_frame(), mic->end_frame()) - 48'000;
    size_t heard = 0;
    for (size_t i = 0; i < mic_track.size(); ++i) {
        if (mic_track[i] == 0.0F) continue;
        ++heard;
        ASSERT_EQ(mic_track[i], fake::fake_tone_sample(static_cast<uint64_t>(first) + i / 2, 0.5F)) << i;
    }
    // The clip runs from 20 ms before the hour (the stall's end) to 20 ms before a second past it.
    EXPECT_EQ(heard, 94'080u);
    EXPECT_EQ(voice->status(), (SourceStatus{SourceState::Live, "Discord"}));
    EXPECT_EQ(mic->status(), (SourceStatus{SourceState::Live, "Desk Mic"}));
}

// A clock that never moves from the timeline's start: capture threads started by a restart
// spin in place and write nothing, so a test sees exactly what the restart itself did to
// the rings.
class FrozenClock final : public Clock {
public:
    nanoseconds monotonic_now() override { return 0s; }
    uint64_t system_now_ms() override { return 1'765'543'210'123ULL; }
    // Yields so that a thread spinning on the frozen time leaves the processor to others.
    void sleep_for(nanoseconds) override { std::this_thread::yield(); }
};

Settings capture_settings(bool capture, uint32_t seconds) {
    Settings settings;
    settings.capture = capture;
    settings.seconds = seconds;
    return settings;
}

std::vector<float> marker(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        // Values run from 0.001 to 1.0 and repeat every 1,000 samples. The added 0.001 keeps them
        // off 0, so the marker cannot be mistaken for silence, and the slope shows a shift that a
        // constant would hide.
        samples[i] = static_cast<float>(i % 1000) / 1000.0F + 0.001F;
    }
    return samples;
}

TEST(RestartCapture, PausingTurnsBothOffAndKeepsTheRings) {
    test::BasicTestApp<FrozenClock> e(capture_settings(false, 30));
    e.app->voice->set_status(SourceState::Live, "Discord");
    e.app->mic->set_status(SourceState::Waiting, "Microphone not found");
    e.app->voice->write(marker(kSamplesPerSecond));
    e.app->mic->write(marker(kSamplesPerSecond));
    const uint64_t before = e.app->capture_generation.load();

    restart_capture(*e.app);

    // Pausing raises the generation too, which ends the threads of an earlier start. The rings
    // keep their audio, so a clip can still be saved while paused. ring_seconds stays 0 because no
    // start has sized them yet.
    EXPECT_EQ(e.app->capture_generation.load(), before + 1);
    EXPECT_EQ(e.app->voice->status(), (SourceStatus{SourceState::Off, ""}));
    EXPECT_EQ(e.app->mic->status(), (SourceStatus{SourceState::Off, ""}));
    EXPECT_EQ(e.app->voice->last(kSamplesPerSecond), marker(kSamplesPerSecond));
    EXPECT_EQ(e.app->mic->last(kSamplesPerSecond), marker(kSamplesPerSecond));
    EXPECT_EQ(e.app->ring_seconds, 0u);
    EXPECT_TRUE(e.audio.opens().empty());
}

TEST(RestartCapture, SizesTheRingsForTheEffectiveLength) {
    struct Case {
        uint32_t seconds;
        uint32_t effective;
    };
    const Case cases[] = {{0, 5}, {3, 5}, {5, 5}, {6, 6}, {30, 30}, {60, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        test::BasicTestApp<FrozenClock> e(capture_settings(true, c.seconds));
        restart_capture(*e.app);
        // The buffer and half a second more, so both tracks can be cut at one frame.
        EXPECT_EQ(e.app->voice->ring_capacity(), c.effective * kSamplesPerSecond + 48'000);
        EXPECT_EQ(e.app->mic->ring_capacity(), c.effective * kSamplesPerSecond + 48'000);
        EXPECT_EQ(e.app->ring_seconds, c.effective);
    }
}

TEST(RestartCapture, StartsBothTracksWithTheirSettings) {
    Settings settings = capture_settings(true, 5);
    settings.app = "obs64.exe";
    settings.mic = "alsa_input.usb-Blue";
    test::BasicTestApp<FrozenClock> e(settings);

    restart_capture(*e.app);

    // The statuses come from real threads, so the test polls for them. Capture is stopped before
    // the opens are read.
    EXPECT_TRUE(eventually([&] {
        return e.app->voice->status() == SourceStatus{SourceState::Waiting, "Waiting for obs64 to open"} &&
               e.app->mic->status() == SourceStatus{SourceState::Waiting, "Microphone not found"};
    }));
    stop_capture(*e.app);
    const auto opens = e.audio.opens_of(AudioKind::Microphone);
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens[0].microphone_id, "alsa_input.usb-Blue");
}

TEST(RestartCapture, NamesItsThreadsByTrack) {
    using test::thread_names;
    test::BasicTestApp<FrozenClock> e(capture_settings(true, 5));
    restart_capture(*e.app);
    EXPECT_TRUE(eventually([] {
        const auto names = thread_names();
        return names.count("capture-voice") == 1 && names.count("capture-mic") == 1;
    }));
    stop_capture(*e.app);
    // Ended threads leave the list as soon as they have returned.
    EXPECT_TRUE(eventually([] {
        const auto names = thread_names();
        return names.count("capture-voice") == 0 && names.count("capture-mic") == 0;
    }));
}

TEST(RestartCapture, NewLengthEmptiesTheRingsOtherChangesKeepThem) {
    // A length of 3 already gives rings for 5 seconds. The later step to 0 has the same effective
    // length and must not empty them.
    test::BasicTestApp<FrozenClock> e(capture_settings(true, 3));
    restart_capture(*e.app);
    const std::vector<float> audio = marker(10'000);

    struct Step {
        const char* what;
        std::function<void(Settings&)> edit;
        bool kept;
        size_t capacity;
    };
    // The steps build on each other, each changing the settings the last one left. Pausing and
    // resuming keeps the audio because the length the rings were made for is remembered. What
    // counts is that length and not which setting was edited.
    const Step steps[] = {
        {"app", [](Settings& s) { s.app = "*desktop*"; }, true, ring_samples_for(5)},
        {"mic", [](Settings& s) { s.mic = "alsa_input.usb-Blue"; }, true, ring_samples_for(5)},
        {"seconds, same effective length", [](Settings& s) { s.seconds = 0; }, true, ring_samples_for(5)},
        {"pause", [](Settings& s) { s.capture = false; }, true, ring_samples_for(5)},
        {"resume", [](Settings& s) { s.capture = true; }, true, ring_samples_for(5)},
        {"seconds 30", [](Settings& s) { s.seconds = 30; }, false, ring_samples_for(30)},
        {"seconds 60", [](Settings& s) { s.seconds = 60; }, false, ring_samples_for(60)},
        {"app again", [](Settings& s) { s.app = "Discord.exe"; }, true, ring_samples_for(60)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Fresh audio is written before each restart, so a step cannot pass on what an earlier one
        // left behind. With the frozen clock no thread adds padding, and last returns exactly the
        // marker or, after a new length, zeros.
        e.app->voice->write(audio);
        e.app->mic->write(audio);
        e.change(step.edit);
        restart_capture(*e.app);
        EXPECT_EQ(e.app->voice->ring_capacity(), step.capacity);
        EXPECT_EQ(e.app->mic->ring_capacity(), step.capacity);
        const std::vector<float> want = step.kept ? audio : std::vector<float>(audio.size(), 0.0F);
        EXPECT_EQ(e.app->voice->last(audio.size()), want);
        EXPECT_EQ(e.app->mic->last(audio.size()), want);
    }
}

// Restarts racing the capture threads they start and stop, and readers of the sources.
TEST(RestartCapture, RestartsRaceCaptureThreadsSafely) {
    test::BasicTestApp<fake::ManualClock> e(capture_settings(true, 5));
    e.processes.set({kDiscord});
    e.audio.succeed_open(AudioKind::Microphone, "Desk Mic");
    e.audio.succeed_open(AudioKind::Desktop, "Speakers");
    e.audio.succeed_open(AudioKind::App, "");

    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            (void)e.app->voice->status();
            (void)e.app->mic->last(960);
            (void)e.app->voice->take_level();
        }
    });
    for (int i = 0; i < 40; ++i) {
        // The remainders by 3, 4 and 2 repeat together every 12 rounds, so 40 rounds go through
        // each combination of pause, length and app at least three times, with switches between
        // them in quick succession.
        e.change([i](Settings& s) {
            s.capture = i % 3 != 2;
            s.seconds = i % 4 < 2 ? 5 : 10;
            s.app = i % 2 == 0 ? "Discord.exe" : "*desktop*";
        });
        restart_capture(*e.app);
    }
    // The final pause is the moment of truth: any thread of the 40 starts that still set a status
    // afterwards would overwrite Off. The reader runs until capture has stopped, so it also
    // overlaps the shutdown.
    e.change([](Settings& s) { s.capture = false; });
    restart_capture(*e.app);
    stop_capture(*e.app);
    done.store(true);
    reader.join();

    // No thread of an earlier start got to set a status after the pause.
    EXPECT_EQ(e.app->voice->status(), (SourceStatus{SourceState::Off, ""}));
    EXPECT_EQ(e.app->mic->status(), (SourceStatus{SourceState::Off, ""}));
    EXPECT_EQ(e.audio.open_streams(), 0);
}

}  // namespace
}  // namespace quom
