// The whole recording path on a real audio server: the capture engine with the real
// backend, process list and clock records a voice app and a microphone, and a clip of
// the last seconds holds each in its own track.

#include "audio_test_support.hpp"
#include "fake_platform.hpp"
#include "proc_process_list.hpp"
#include "pulse_audio_backend.hpp"
#include "quom/system_clock.hpp"
#include "temp_dir.hpp"
#include "track_compare.hpp"

#include "quom/app.hpp"
#include "quom/capture_engine.hpp"
#include "quom/clip_capture.hpp"
#include "quom/wav.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quom::linux_platform {
namespace {

using namespace std::chrono_literals;
using test::kAmplitude;
using test::kToneA;
using test::kToneB;
using test::kToneC;
using test::share_with_tone;
using test::tone_amplitude;

constexpr double kAbsent = kAmplitude / 100;

std::vector<float> track_samples(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < kWavHeaderSize) return {};
    std::vector<float> samples((bytes.size() - kWavHeaderSize) / sizeof(float));
    std::memcpy(samples.data(), bytes.data() + kWavHeaderSize, samples.size() * sizeof(float));
    return samples;
}

struct RealPlatform {
    SystemClock clock;
    fake::RecordingShell shell;
    fake::FakeShortcutService shortcuts;
    fake::RecordingClipboard clipboard;
    fake::RecordingFileManager file_manager;
    fake::RecordingUrlOpener url_opener;
    PulseAudioBackend audio;
    ProcProcessList processes;
    fake::ThreadTaskRunner tasks;

    Platform platform() {
        return Platform{clock, shell, shortcuts, clipboard, file_manager, url_opener, audio, processes, tasks};
    }
};

// The capture engine on the real platform, recording an app and a microphone into clips
// under a test folder.
struct Engine {
    Engine(const test::TempDir& dir, const std::string& app_setting, const std::string& mic, uint32_t seconds)
        : app(dir.path() / "config", settings_for(dir, app_setting, mic, seconds), real.platform()) {}

    static Settings settings_for(const test::TempDir& dir, const std::string& app_setting, const std::string& mic,
                                 uint32_t seconds) {
        Settings settings;
        settings.app = app_setting;
        settings.mic = mic;
        settings.seconds = seconds;
        settings.folder = (dir.path() / "clips").string();
        std::filesystem::create_directories(settings.folder);
        return settings;
    }

    // A clip of the last `seconds`; recording stops after it.
    Result<Clip> clip_and_stop(uint32_t seconds) {
        auto clip = quom::clip(app, seconds);
        stop_capture(app);
        app.wait_for_clip_threads();
        return clip;
    }

    RealPlatform real;  // before the app, which holds its parts
    App app;
};

// Waits until both sources are live; false if that never happens.
bool both_live(const App& app, std::chrono::seconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (app.voice->status().status == SourceState::Live && app.mic->status().status == SourceState::Live)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Waits until both tracks have had sound (their peak levels rose above zero).
bool both_heard(App& app, std::chrono::seconds patience) {
    bool voice = false;
    bool mic = false;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!(voice && mic) && std::chrono::steady_clock::now() < give_up) {
        voice = voice || app.voice->take_level() > 0.0F;
        mic = mic || app.mic->take_level() > 0.0F;
        std::this_thread::sleep_for(50ms);
    }
    return voice && mic;
}

TEST(CaptureIntegration, AClipHoldsTheVoiceAppInVoiceAndTheMicrophoneInMic) {
    test::TempDir dir;
    test::ToneApps apps;
    // A name no other process on the machine has: the engine picks its app by name.
    const std::string voice_name = "quom-test-voice-" + std::to_string(getpid());
    auto voice_app = apps.start(voice_name, kToneA);
    auto other_app = apps.start("otherapp", kToneB);
    auto microphone = apps.start("micfeeder", kToneC, {"--sink", test::mic_feed()});
    for (pid_t pid : {voice_app.pid(), other_app.pid(), microphone.pid()}) ASSERT_TRUE(test::sink_input_of(pid));

    Engine engine(dir, voice_name + ".exe", "", 10);
    App& app = engine.app;

    restart_capture(app);
    ASSERT_TRUE(both_live(app, 15s)) << app.voice->status().detail << " / " << app.mic->status().detail;
    EXPECT_EQ(app.voice->status().detail, voice_name);
    EXPECT_EQ(app.mic->status().detail, test::mic_description);
    // A fresh server takes a moment before sound flows; then the last three seconds are
    // all live audio once three and a half more have passed.
    ASSERT_TRUE(both_heard(app, 15s));
    std::this_thread::sleep_for(3500ms);
    auto clip = engine.clip_and_stop(3);

    ASSERT_TRUE(clip) << clip.error();
    auto voice = track_samples(std::filesystem::path(clip->dir) / "voice.wav");
    auto mic = track_samples(std::filesystem::path(clip->dir) / "mic.wav");
    EXPECT_EQ(voice.size(), 3u * 96'000u);
    EXPECT_EQ(mic.size(), 3u * 96'000u);
    // Nearly all of each track holds its own sound (a loaded machine may drop a piece or
    // two), and none of the other sounds.
    EXPECT_GE(share_with_tone(voice, kToneA), 0.9);
    EXPECT_LT(tone_amplitude(voice, kToneB), kAbsent);
    EXPECT_LT(tone_amplitude(voice, kToneC), kAbsent);
    EXPECT_GE(share_with_tone(mic, kToneC), 0.9);
    EXPECT_LT(tone_amplitude(mic, kToneA), kAbsent);
    EXPECT_LT(tone_amplitude(mic, kToneB), kAbsent);
}

// The frames at which clicks start: a sample at half the click's height after at least
// 10 ms without one.
std::vector<size_t> click_onsets(const std::vector<float>& samples, float height) {
    std::vector<size_t> onsets;
    size_t quiet = 480;
    for (size_t frame = 0; frame < samples.size() / 2; ++frame) {
        if (std::fabs(samples[frame * 2]) >= height / 2) {
            if (quiet >= 480) onsets.push_back(frame);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// One app plays clicks on the microphone's feed and the microphone is that output itself:
// the voice track hears the app's own stream, the mic track the output it plays on, so
// in a clip every click starts at the same frame of both, within 2 ms.
TEST(CaptureIntegration, AClickPlayedIntoBothTracksLinesUpInTheClip) {
    test::TempDir dir;
    test::ToneApps apps;
    const std::string voice_name = "quom-test-click-" + std::to_string(getpid());
    auto voice_app = apps.start(voice_name, 0, {"--clicks", "--amplitude", "0.8", "--sink", test::mic_feed()});
    ASSERT_TRUE(test::sink_input_of(voice_app.pid()));

    Engine engine(dir, voice_name + ".exe", test::mic_feed(), 10);
    App& app = engine.app;

    restart_capture(app);
    ASSERT_TRUE(both_live(app, 15s)) << app.voice->status().detail << " / " << app.mic->status().detail;
    ASSERT_TRUE(both_heard(app, 15s));
    std::this_thread::sleep_for(3500ms);
    auto clip = engine.clip_and_stop(3);

    ASSERT_TRUE(clip) << clip.error();
    const auto voice = click_onsets(track_samples(std::filesystem::path(clip->dir) / "voice.wav"), 0.8F);
    const auto mic = click_onsets(track_samples(std::filesystem::path(clip->dir) / "mic.wav"), 0.8F);
    // Six clicks in 3 s; the one at either edge of the clip may be in one track only.
    ASSERT_GE(voice.size(), 4u);
    ASSERT_GE(mic.size(), 4u);
    // The clip's last 200 ms may still wait for audio the servers deliver late.
    const size_t settled = 3 * 48'000 - 9'600;
    size_t paired = 0;
    for (size_t v : voice) {
        if (v >= settled) continue;
        const auto nearest = std::min_element(mic.begin(), mic.end(), [&](size_t a, size_t b) {
            return std::llabs(static_cast<long long>(a) - static_cast<long long>(v)) <
                   std::llabs(static_cast<long long>(b) - static_cast<long long>(v));
        });
        const long long apart = static_cast<long long>(*nearest) - static_cast<long long>(v);
        if (std::llabs(apart) > 4'800) continue;  // its partner lies outside the clip
        ++paired;
        EXPECT_LE(std::llabs(apart), 96) << "click at voice frame " << v << " is " << apart << " frames later in mic";
    }
    EXPECT_GE(paired, 4u);
}

// A child process that runs until it is ended, as a program that forks and execs.
class Child {
public:
    explicit Child(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (arguments.empty()) {
                for (;;) {  // a CPU hog: spins until it is ended
                }
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(SIGKILL); }

    // Ends it with `signal` and waits for it.
    void stop(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The samples of a float WAV file, as parec writes it (stopped with SIGINT, it completes
// the sizes in its header; the data runs to the end of the file either way).
std::vector<float> float_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t data = bytes.find("data");
    if (data == std::string::npos || data + 8 > bytes.size()) return {};
    std::vector<float> samples((bytes.size() - data - 8) / sizeof(float) / 2 * 2);
    std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * sizeof(float));
    return samples;
}

// Every sample of each clip track is the sample an independent recording of the same
// device (parec) has, up to one constant offset: no audio cut, no silence put in, while two
// processes keep the CPU busy. The tones (441 and 1323 Hz) repeat only every 16,000 frames,
// so a shift of the track is never mistaken for a match.
TEST(CaptureIntegration, EachTrackIsAFaithfulCopyOfItsDevice) {
    test::TempDir dir;
    test::ToneApps apps;
    const std::string voice_name = "quom-test-copy-" + std::to_string(getpid());
    auto voice_app = apps.start(voice_name, 441, {"--amplitude", "0.5"});
    auto microphone = apps.start("micfeeder", 1323, {"--amplitude", "0.5", "--sink", test::mic_feed()});
    const auto voice_input = test::sink_input_of(voice_app.pid());
    ASSERT_TRUE(voice_input);
    ASSERT_TRUE(test::sink_input_of(microphone.pid()));
    Child hog_a({});
    Child hog_b({});

    const std::vector<std::string> format{"parec",        "--format=float32le", "--rate=48000",
                                          "--channels=2", "--file-format=wav",  "--latency-msec=100"};
    auto parec = [&](const std::string& device_option, const std::filesystem::path& file) {
        std::vector<std::string> arguments = format;
        arguments.push_back(device_option);
        arguments.push_back(file.string());
        return std::make_unique<Child>(arguments);
    };
    auto voice_reference = parec("--monitor-stream=" + std::to_string(*voice_input), dir.path() / "voice-ref.wav");
    auto mic_reference = parec("--device=" + test::test_mic(), dir.path() / "mic-ref.wav");

    Engine engine(dir, voice_name + ".exe", test::test_mic(), 30);
    App& app = engine.app;

    restart_capture(app);
    ASSERT_TRUE(both_live(app, 15s)) << app.voice->status().detail << " / " << app.mic->status().detail;
    ASSERT_TRUE(both_heard(app, 15s));
    std::this_thread::sleep_for(31s);
    auto clip = engine.clip_and_stop(30);
    std::this_thread::sleep_for(500ms);  // parec's last pieces reach its files
    voice_reference->stop(SIGINT);
    mic_reference->stop(SIGINT);

    ASSERT_TRUE(clip) << clip.error();
    struct Track {
        const char* name;
        std::filesystem::path reference;
    };
    for (const Track& track :
         {Track{"voice", dir.path() / "voice-ref.wav"}, Track{"mic", dir.path() / "mic-ref.wav"}}) {
        SCOPED_TRACE(track.name);
        const auto recorded = track_samples(std::filesystem::path(clip->dir) / (std::string(track.name) + ".wav"));
        const auto reference = float_wav(track.reference);
        ASSERT_EQ(recorded.size(), 30u * 96'000u);
        ASSERT_GT(reference.size(), recorded.size()) << "parec recorded the whole clip's span";
        const test::TrackComparison compared =
            test::compare_tracks(test::channel_of(reference, 2, 0), test::channel_of(recorded, 2, 0));
        ASSERT_TRUE(compared.offset) << test::describe(compared);
        EXPECT_TRUE(compared.jumps.empty()) << test::describe(compared);
        EXPECT_TRUE(compared.holes.empty()) << test::describe(compared);
        EXPECT_EQ(compared.unmatched, 0u) << test::describe(compared);
        EXPECT_EQ(compared.outside, 0u) << test::describe(compared);
    }
}

// Which processes are the voice app: every instance of the user's own, with its children,
// whichever of them plays; an instance that plays nothing never silences the track.
TEST(CaptureIntegration, TheVoiceTrackFollowsWhicheverInstancePlays) {
    struct Case {
        const char* what;
        bool idle_instance_first;  // a copy that opens no stream, started before the one that plays
        bool plays_from_a_child;   // the playing copy's sound comes from a child process
        bool playing_copy_exits;   // the playing copy ends while the idle one stays
        SourceStatus expected;
        bool tone_heard;
    };
    const std::string name = "quom-test-which-" + std::to_string(getpid());
    const Case cases[] = {
        {"an idle copy started first", true, false, false, {SourceState::Live, name}, true},
        {"the sound from a child process", false, true, false, {SourceState::Live, name}, true},
        {"the playing copy exits, the idle one stays",
         true,
         false,
         true,
         {SourceState::Waiting, "Waiting for " + name + " to play"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::ToneApps apps;
        std::optional<test::ToneApps::Process> idle;
        if (c.idle_instance_first) idle.emplace(apps.start(name, kToneA, {"--delay-ms", "600000"}));
        std::vector<std::string> extra;
        if (c.plays_from_a_child) extra.push_back("--child");
        auto playing = apps.start(name, kToneA, extra);
        std::this_thread::sleep_for(300ms);

        Engine engine(dir, name + ".exe", "", 10);
        App& app = engine.app;
        restart_capture(app);
        ASSERT_TRUE(both_live(app, 15s)) << app.voice->status().detail << " / " << app.mic->status().detail;
        const auto heard_by = std::chrono::steady_clock::now() + 15s;
        while (app.voice->take_level() == 0.0F && std::chrono::steady_clock::now() < heard_by)
            std::this_thread::sleep_for(50ms);
        if (c.playing_copy_exits) playing.stop();
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (app.voice->status() != c.expected && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(app.voice->status(), c.expected);
        std::this_thread::sleep_for(1500ms);
        auto clip = engine.clip_and_stop(1);
        ASSERT_TRUE(clip) << clip.error();
        const auto voice = track_samples(std::filesystem::path(clip->dir) / "voice.wav");
        if (c.tone_heard) {
            EXPECT_GE(share_with_tone(voice, kToneA), 0.9);
        } else {
            EXPECT_LT(tone_amplitude(voice, kToneA), kAbsent);
        }
    }
}

}  // namespace
}  // namespace quom::linux_platform
