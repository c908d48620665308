// The PulseAudio backend against a real audio server (PulseAudio or PipeWire), started
// by tests/integration/run.sh with null outputs and a fake microphone.

#include "audio_test_support.hpp"
#include "proc_process_list.hpp"
#include "pulse_audio_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quom::linux_platform {
namespace {

using namespace std::chrono_literals;
using test::kAmplitude;
using test::kToneA;
using test::kToneB;
using test::kToneC;
using test::kToneD;
using test::share_with_tone;
using test::tone_amplitude;
using test::ToneApps;

// The processes the app loopback records: one process and everything it starts.
ProcessFilter tree_of(pid_t root) {
    // The root is captured by value, so the filter outlives this call. Parents are walked on each
    // call and not once in advance, which lets children started after the loopback was opened
    // count as well.
    return [root](uint32_t pid) { return is_in_process_tree(pid, static_cast<uint32_t>(root)); };
}

// Far below what a tone that is there measures, far above rounding noise.
constexpr double kAbsent = kAmplitude / 100;

// Each test gets its own backend and its own apps, so no stream is carried from one test to the
// next. The measure_after helpers wait for a tone before recording, which keeps the silence of a
// starting stream out of the measurement.
class PulseBackendTest : public ::testing::Test {
protected:
    // One second of audio once `hz` is coming through.
    std::vector<float> measure_after(test::Listener& stream, double hz) {
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns the samples. A tone that never arrives is reported here, and the
        // recording below still runs.
        EXPECT_TRUE(test::wait_for_tone(stream, hz, kAmplitude)) << "tone " << hz << " Hz never arrived";
        auto recording = test::record(stream, 1.0);
        EXPECT_FALSE(recording.failed);
        EXPECT_GE(recording.seconds(), 1.0);
        return test::whole_pieces(std::move(recording.samples));
    }
    // For tests that need no listener before the measurement. Those that must hear the stream
    // earlier, to see it survive a move for instance, create their own Listener and pass it to the
    // other overload.
    std::vector<float> measure_after(AudioStream& stream, double hz) {
        test::Listener listener(stream);
        return measure_after(listener, hz);
    }

    PulseAudioBackend backend;
    ToneApps apps;
};

// Two apps play different tones, and the loopback is opened for the tree of one. The first tone
// must be there and the second must not, once with the app playing itself and once through a
// child.
TEST_F(PulseBackendTest, AppLoopbackRecordsTheAppTreeAndNotOthers) {
    struct Case {
        const char* what;
        std::vector<std::string> voice_arguments;
    };
    // Electron apps play from a child process, so the whole tree counts.
    const Case cases[] = {{"the app itself plays", {}}, {"a child process plays", {"--child"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto voice = apps.start("Discord", kToneA, c.voice_arguments);
        auto other = apps.start("otherapp", kToneB);
        // Makes sure the other app really has a playback stream. Without it, the missing tone B
        // below would prove nothing.
        ASSERT_TRUE(test::sink_input_of(other.pid()));

        auto opened = backend.open_app_loopback(tree_of(voice.pid()));
        ASSERT_TRUE(opened) << opened.error();
        auto samples = measure_after(*opened->stream, kToneA);

        EXPECT_GE(share_with_tone(samples, kToneA), 0.9);
        EXPECT_LT(tone_amplitude(samples, kToneB), kAbsent);
    }
}

// Opening has to succeed even when the filter matches no stream, since an app may start playing at
// a later time.
TEST_F(PulseBackendTest, AppLoopbackWithoutSoundOpensAndDeliversNothing) {
    // The app runs but has not opened its audio yet.
    auto voice = apps.start("Discord", kToneA, {"--delay-ms", "600000"});
    // This tone is there to be left out: a loopback that recorded the whole output would deliver
    // samples and fail the test.
    auto other = apps.start("otherapp", kToneB);
    ASSERT_TRUE(test::sink_input_of(other.pid()));

    auto opened = backend.open_app_loopback(tree_of(voice.pid()));
    ASSERT_TRUE(opened) << opened.error();
    test::Listener heard(*opened->stream);
    // Recorded for a fixed time, because waiting for a tone or an amount of audio could not end
    // well on a stream that delivers nothing.
    auto recording = test::record_for(heard, 500ms);

    EXPECT_FALSE(recording.failed);
    // No samples at all are expected, not silent ones, and the quiet must not count as a read
    // failure.
    EXPECT_TRUE(recording.samples.empty());
}

TEST_F(PulseBackendTest, AppLoopbackTakesInStreamsThatStartLater) {
    auto other = apps.start("otherapp", kToneB);
    auto voice = apps.start("Discord", kToneA, {"--child", "--delay-ms", "1000"});
    // Just the other app is waited for. Waiting for the voice app's stream here would have it
    // playing before the loopback opens, which is the case this test is meant to avoid.
    ASSERT_TRUE(test::sink_input_of(other.pid()));

    auto opened = backend.open_app_loopback(tree_of(voice.pid()));
    ASSERT_TRUE(opened) << opened.error();
    auto samples = measure_after(*opened->stream, kToneA);

    EXPECT_GE(share_with_tone(samples, kToneA), 0.9);
    EXPECT_LT(tone_amplitude(samples, kToneB), kAbsent);
}

// Checks that streams from separate processes are added together and not recorded in turns.
TEST_F(PulseBackendTest, AppLoopbackMixesEveryStreamOfTheTree) {
    // Two processes of one tree play at once; the tree's root is this test, which started both.
    auto first = apps.start("Discord", kToneA);
    auto second = apps.start("otherapp", kToneB);
    ASSERT_TRUE(test::sink_input_of(first.pid()));
    ASSERT_TRUE(test::sink_input_of(second.pid()));

    // Both apps are children of this process, so taking the test itself as the root puts the two
    // streams in one tree.
    auto opened = backend.open_app_loopback(tree_of(getpid()));
    ASSERT_TRUE(opened) << opened.error();
    auto samples = measure_after(*opened->stream, kToneA);

    // The two shares cannot come from the apps taking turns: 0.9 and 0.9 add up to 1.8, so at
    // least 0.8 of the recording has to hold both tones at once.
    EXPECT_GE(share_with_tone(samples, kToneA), 0.9);
    EXPECT_GE(share_with_tone(samples, kToneB), 0.9);
}

TEST_F(PulseBackendTest, AppLoopbackFollowsAStreamMovedToAnotherOutput) {
    auto voice = apps.start("Discord", kToneA);
    // Plays on the output the voice app is moved to. A loopback that recorded the whole new output
    // after the move would pick up tone B and fail the last check.
    auto other = apps.start("otherapp", kToneB, {"--sink", test::headphones()});
    // The number of the playback stream, which pactl needs to move it.
    auto voice_input = test::sink_input_of(voice.pid());
    ASSERT_TRUE(voice_input);
    ASSERT_TRUE(test::sink_input_of(other.pid()));

    auto opened = backend.open_app_loopback(tree_of(voice.pid()));
    ASSERT_TRUE(opened) << opened.error();
    test::Listener heard(*opened->stream);
    // The tone has to be coming through before the move, so that a running recording is moved and
    // not one still being set up.
    ASSERT_TRUE(test::wait_for_tone(heard, kToneA, kAmplitude));

    ASSERT_TRUE(test::run_command("pactl move-sink-input " + std::to_string(*voice_input) + " " + test::headphones()));
    // Whatever was in flight at the move, the tone goes on afterwards, without a read error.
    test::record_for(heard, 300ms);
    auto samples = measure_after(heard, kToneA);

    EXPECT_GE(share_with_tone(samples, kToneA), 0.9);
    EXPECT_LT(tone_amplitude(samples, kToneB), kAbsent);
}

// Follows one app through its exit and a second copy through its start. The new copy has a new
// pid, which the old filter does not cover, so it gets a loopback of its own.
TEST_F(PulseBackendTest, AppThatEndsLeavesTheStreamOpenAndTheNextCopyIsFoundAfresh) {
    auto first = apps.start("Discord", kToneA);
    ASSERT_TRUE(test::sink_input_of(first.pid()));
    auto opened = backend.open_app_loopback(tree_of(first.pid()));
    ASSERT_TRUE(opened) << opened.error();
    test::Listener heard(*opened->stream);
    ASSERT_TRUE(test::wait_for_tone(heard, kToneA, kAmplitude));

    first.stop();
    // Discards what was still buffered when the app stopped. The 500 ms after it are what gets
    // judged.
    test::record_for(heard, 300ms);
    auto after_exit = test::record_for(heard, 500ms);
    // The end of the app is no read failure. Unlike the loopback that never had a stream, this one
    // may deliver samples, as long as the tone is gone from them.
    EXPECT_FALSE(after_exit.failed);
    EXPECT_LT(tone_amplitude(test::whole_pieces(after_exit.samples), kToneA), kAbsent);

    // Plays a different tone from the first copy, so leftovers of tone A cannot pass for the new
    // stream.
    auto second = apps.start("Discord", kToneD);
    ASSERT_TRUE(test::sink_input_of(second.pid()));
    auto reopened = backend.open_app_loopback(tree_of(second.pid()));
    ASSERT_TRUE(reopened) << reopened.error();
    auto samples = measure_after(*reopened->stream, kToneD);
    EXPECT_GE(share_with_tone(samples, kToneD), 0.9);
}

TEST_F(PulseBackendTest, DesktopRecordsEveryApp) {
    auto voice = apps.start("Discord", kToneA);
    auto other = apps.start("otherapp", kToneB);
    ASSERT_TRUE(test::sink_input_of(voice.pid()));
    ASSERT_TRUE(test::sink_input_of(other.pid()));

    auto opened = backend.open_desktop();
    ASSERT_TRUE(opened) << opened.error();
    // The name reported is the output's readable description, not the id by which pactl addresses
    // it.
    EXPECT_EQ(opened->device_name, test::speakers_description);
    auto samples = measure_after(*opened->stream, kToneA);

    EXPECT_GE(share_with_tone(samples, kToneA), 0.9);
    EXPECT_GE(share_with_tone(samples, kToneB), 0.9);
}

// One way to choose a recording device. An empty `id` stands for the server's default source, and
// `description` is the device name the opened stream has to report.
struct MicrophoneCase {
    std::string label;
    std::string id;
    std::string description;
    double heard;      // the tone the device carries
    double not_heard;  // a tone playing elsewhere
};

void PrintTo(const MicrophoneCase& example, std::ostream* out) { *out << example.label; }

// The fixture already derives from ::testing::Test through PulseBackendTest, so the parameter
// comes from WithParamInterface; TestWithParam would bring in Test a second time.
class MicrophoneTest : public PulseBackendTest, public ::testing::WithParamInterface<MicrophoneCase> {};

// Tone A goes to the default output and tone C into the fake microphone's feed, so each device
// carries one of them. Both are playing before the recording starts, which gives the absence of
// the other tone its meaning.
TEST_P(MicrophoneTest, RecordsTheChosenDevice) {
    const auto& example = GetParam();
    auto voice = apps.start("Discord", kToneA);
    auto speaker = apps.start("micfeeder", kToneC, {"--sink", test::mic_feed()});
    ASSERT_TRUE(test::sink_input_of(voice.pid()));
    ASSERT_TRUE(test::sink_input_of(speaker.pid()));

    auto opened = backend.open_microphone(example.id);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->device_name, example.description);
    auto samples = measure_after(*opened->stream, example.heard);

    EXPECT_GE(share_with_tone(samples, example.heard), 0.9);
    EXPECT_LT(tone_amplitude(samples, example.not_heard), kAbsent);
}

// An output's own id is accepted as a microphone and records what that output plays. It picks up
// the same sound as the ".monitor" id, but the reported name differs: the output's description in
// one case, "Monitor of ..." in the other.
INSTANTIATE_TEST_SUITE_P(Devices, MicrophoneTest,
                         ::testing::Values(MicrophoneCase{"Default", "", test::mic_description, kToneC, kToneA},
                                           MicrophoneCase{"ByName", test::test_mic(), test::mic_description, kToneC,
                                                          kToneA},
                                           MicrophoneCase{"OutputChosenAsMicrophone", test::speakers(),
                                                          test::speakers_description, kToneA, kToneC},
                                           MicrophoneCase{"MonitorByName", test::speakers() + ".monitor",
                                                          "Monitor of " + test::speakers_description, kToneA, kToneC}),
                         [](const auto& example) { return example.param.label; });

class UnknownMicrophoneTest : public PulseBackendTest, public ::testing::WithParamInterface<std::string> {};

// A chosen device that is gone must give an error and not fall back to the default, which would
// record a microphone the user did not pick.
TEST_P(UnknownMicrophoneTest, IsNotFound) {
    auto opened = backend.open_microphone(GetParam());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Microphone not found");
}

// The last id builds on a monitor's name: the name "quom_speakers.monitor" with the suffix added
// once more must not be resolved by stripping or adding suffixes.
INSTANTIATE_TEST_SUITE_P(Ids, UnknownMicrophoneTest,
                         ::testing::Values("no_such_device", "{0.0.1.00000000}.{5bd0ac3c-6c1e-4c0e-9a8f-3c1f0f0f0f0f}",
                                           "quom_speakers.monitor.monitor"));

// Restores the default source when a test changed it.
struct DefaultSourceGuard {
    // Runs in the destructor so that it also happens when a failing ASSERT leaves the test early.
    // It sets the test microphone by name instead of a remembered value, as other tests count on
    // that device being the default.
    ~DefaultSourceGuard() { test::run_command("pactl set-default-source " + test::test_mic()); }
};

TEST_F(PulseBackendTest, AMonitorAsTheDefaultSourceIsNoMicrophone) {
    DefaultSourceGuard restore;
    ASSERT_TRUE(test::run_command("pactl set-default-source " + test::speakers() + ".monitor"));
    auto server_default = test::run_command("pactl get-default-source");
    ASSERT_TRUE(server_default);
    // Confirms that the server took the setting, so the result below is about a monitor as the
    // default and not about a command without effect.
    ASSERT_NE(server_default->find(".monitor"), std::string::npos) << *server_default;

    auto opened = backend.open_microphone("");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Microphone not found");
    auto devices = backend.microphones();
    // The list agrees with open_microphone(""): with a monitor as the default source, no
    // microphone is marked as the default.
    EXPECT_TRUE(std::none_of(devices.begin(), devices.end(), [](const MicDevice& d) { return d.is_default; }));
}

TEST_F(PulseBackendTest, MicrophonesListsSourcesButNotMonitors) {
    auto devices = backend.microphones();

    auto mic =
        std::find_if(devices.begin(), devices.end(), [](const MicDevice& d) { return d.id == test::test_mic(); });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->name, test::mic_description);
    EXPECT_TRUE(mic->is_default);
    // Beyond the one expected device the machine's sources are not known, so the rest are checked
    // by rule: no monitor among them, and no second default.
    for (const auto& device : devices) {
        EXPECT_EQ(device.id.find(".monitor"), std::string::npos) << device.id;
        if (device.id != test::test_mic()) {
            EXPECT_FALSE(device.is_default) << device.id;
        }
    }
}

TEST_F(PulseBackendTest, AudioStreamOwnersAreThePlayingProcesses) {
    auto voice = apps.start("Discord", kToneA);
    auto other = apps.start("otherapp", kToneB, {"--child"});
    auto silent = apps.start("quietapp", kToneC, {"--delay-ms", "600000"});
    ASSERT_TRUE(test::sink_input_of(voice.pid()));
    // The wait above covers the voice app alone. This pause gives the child of "otherapp" time to
    // start playing too, so that the list is read with both streams present.
    ASSERT_TRUE(test::run_command("sleep 0.5"));

    auto owners = backend.audio_stream_owners();

    auto owns = [&](pid_t pid) { return std::find(owners.begin(), owners.end(), uint32_t(pid)) != owners.end(); };
    EXPECT_TRUE(owns(voice.pid()));
    // The child plays, not the process the test started.
    EXPECT_FALSE(owns(other.pid()));
    EXPECT_FALSE(owns(silent.pid()));
    // Sorting a copy brings equal pids next to each other, where adjacent_find sees them; reaching
    // the end means that no owner is repeated.
    auto sorted = owners;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an owner is listed twice";
}

// Takes one backend object through the loss of its server: open streams must fail, new requests
// must give errors or empty lists, and after the restart the same object must open a stream again.
TEST_F(PulseBackendTest, StreamsFailWhenTheServerDiesAndOpenAgainAfterItsRestart) {
    const auto script = test::env_or("QUOM_AUDIO_SERVER_SCRIPT", "");
    const auto state = test::env_or("QUOM_AUDIO_SERVER_STATE", "");
    ASSERT_FALSE(script.empty() || state.empty()) << "run through tests/integration/run.sh";
    auto speaker = apps.start("micfeeder", kToneC, {"--sink", test::mic_feed()});
    auto voice = apps.start("Discord", kToneA);
    ASSERT_TRUE(test::sink_input_of(voice.pid()));
    auto mic = backend.open_microphone("");
    auto app = backend.open_app_loopback(tree_of(voice.pid()));
    ASSERT_TRUE(mic) << mic.error();
    ASSERT_TRUE(app) << app.error();
    test::Listener mic_heard(*mic->stream);
    test::Listener app_heard(*app->stream);
    // The microphone must be delivering before the server is killed, so that a stream in use is
    // what fails.
    ASSERT_TRUE(test::wait_for_tone(mic_heard, kToneC, kAmplitude));

    ASSERT_TRUE(test::run_command(test::quoted(script) + " kill " + test::quoted(state)));

    // Asks for 60 seconds of audio, far more than could have been buffered before the kill, so the
    // recording has to end with a failed read and not by being complete.
    EXPECT_TRUE(test::record(mic_heard, 60.0).failed);
    EXPECT_TRUE(test::record(app_heard, 60.0).failed);
    // ASSERT needs a function without a return value and leaves just this lambda, so the remaining
    // checks still run. The two refused texts speak of missing devices; a server that cannot be
    // reached must be reported as something else.
    auto expect_system_text = [](const Result<OpenedStream>& opened) {
        ASSERT_FALSE(opened);
        EXPECT_FALSE(opened.error().empty());
        EXPECT_NE(opened.error(), "Microphone not found");
        EXPECT_NE(opened.error(), "No speakers or headphones found");
    };
    expect_system_text(backend.open_microphone(""));
    expect_system_text(backend.open_desktop());
    expect_system_text(backend.open_app_loopback(tree_of(voice.pid())));
    // The two list calls have no error to return, so a dead server shows as an empty list.
    EXPECT_TRUE(backend.microphones().empty());
    EXPECT_TRUE(backend.audio_stream_owners().empty());

    ASSERT_TRUE(test::run_command(test::quoted(script) + " restart " + test::quoted(state)));
    // The first feeder was playing to the server that was killed, so the new one needs a feeder of
    // its own before the microphone carries tone C.
    auto new_speaker = apps.start("micfeeder", kToneC, {"--sink", test::mic_feed()});
    auto reopened = backend.open_microphone("");
    ASSERT_TRUE(reopened) << reopened.error();
    auto samples = measure_after(*reopened->stream, kToneC);
    EXPECT_GE(share_with_tone(samples, kToneC), 0.9);
}

}  // namespace
}  // namespace quom::linux_platform
