#pragma once

// A scriptable audio server: each kind of source can fail to open with a given text or
// open a stream that delivers a known tone at a chosen pace against a ManualClock.

#include "fake_platform.hpp"
#include "quom/platform.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quom::fake {

enum class AudioKind { Microphone, Desktop, App };

// The tone a fake stream plays: a square wave of ±amplitude, 48 frames per cycle, the
// same on both channels, so its peak is exactly `amplitude`.
float fake_tone_sample(uint64_t frame, float amplitude);

// How a successfully opened stream behaves: a tap of the audio server that captures the
// tone frame by frame, counts its frames and answers with a timing reply on every read,
// plus any further taps of the same stream (an app's other playback streams).
struct StreamScript {
    // How far each read moves the clock (the read's wait). Larger blocks keep long runs fast.
    // Only the first tap's counts.
    std::chrono::nanoseconds period = std::chrono::milliseconds(20);
    // Frames captured per frame of clock time: 1 real time; 0 stalled (captures nothing and
    // that audio is lost); near 1 a device on a clock of its own (1.0001 runs 100 ppm fast).
    double rate = 1.0;
    // While stalled, the tap's frame count runs on as if it had captured (the server shows
    // the loss in its index) rather than standing still (only the replies show it).
    bool loss_in_count = false;
    float amplitude = 0.5f;
    // Frames the device holds before they are read; older ones are lost, as in an overrun.
    // 0: no limit.
    uint64_t buffer_frames = 0;
    // Replaces the tone when set: the value of every sample of the frame captured at the
    // timeline frame `captured` (a whole number on the timeline's own clock).
    std::function<float(double captured)> tone = nullptr;
    // How long after its capture a frame can be read, plus up to `jitter` more that
    // varies from read to read.
    std::chrono::nanoseconds latency{0};
    std::chrono::nanoseconds jitter{0};
    // Audio is handed over only in runs at least this long (0: as it comes).
    std::chrono::nanoseconds burst{0};
    // Keeps capturing but hands nothing over while set; the backlog comes once it clears.
    bool held = false;
    // How long after the stream's open this tap starts capturing.
    std::chrono::nanoseconds joins_after{0};
    // How the timing replies stray: by up to `reply_scatter` either way, or only late.
    std::chrono::nanoseconds reply_scatter{0};
    TimingSpread spread = TimingSpread::EitherWay;
    bool one_clock = false;  // the server keeps every stream on one clock
    // Added to every reply's capture time (a server whose replies are simply wrong).
    std::chrono::nanoseconds reply_offset{0};
    // Further taps of the same stream, each with its own script (their `period` unused).
    std::vector<StreamScript> more_taps = {};
};

// How opens of one kind turn out.
struct OpenScript {
    std::optional<std::string> fail_with;  // the open fails with this text when set
    std::string device_name;
    StreamScript stream;
};

struct OpenRecord {
    AudioKind kind = AudioKind::Microphone;
    std::string microphone_id;  // the id asked for (Microphone)
    // App: the processes the filter accepted, of those `set_stream_owners` named.
    std::vector<uint32_t> accepted_pids;
    std::chrono::nanoseconds at{0};  // clock reading at the open
    bool succeeded = false;
};

class FakeAudioBackend final : public AudioBackend {
public:
    // Without a clock, reads do not move time and deliver nothing.
    FakeAudioBackend();
    explicit FakeAudioBackend(ManualClock& clock);
    ~FakeAudioBackend() override;

    Result<OpenedStream> open_microphone(std::string_view id) override;
    Result<OpenedStream> open_desktop() override;
    Result<OpenedStream> open_app_loopback(ProcessFilter belongs) override;
    std::vector<uint32_t> audio_stream_owners() override;
    std::vector<MicDevice> microphones() override;

    // Test set-up.
    void set_clock(ManualClock& clock);
    void set_open(AudioKind kind, OpenScript script);
    void fail_open(AudioKind kind, std::string text);
    void succeed_open(AudioKind kind, std::string device_name, StreamScript stream = {});
    // The next read on an open stream of this kind reports the device gone.
    void fail_next_read(AudioKind kind);
    // The processes that play on the server. Until set, an app stream has a tap whatever
    // its filter says.
    void set_stream_owners(std::vector<uint32_t> pids);
    void set_microphones(std::vector<MicDevice> mics);

    // Called after every open and every read, on the calling thread, with no lock held.
    // Tests use them to move the story on: fail a read, end a process, stop capture.
    std::function<void(const OpenRecord&)> on_open;
    std::function<void(AudioKind, std::chrono::nanoseconds now)> on_read;

    // What was asked.
    std::vector<OpenRecord> opens() const;
    std::vector<OpenRecord> opens_of(AudioKind kind) const;
    int open_streams() const;                         // streams opened and not yet closed
    uint64_t frames_delivered(AudioKind kind) const;  // by all streams of this kind

    class Stream;

private:
    friend class Stream;
    Result<OpenedStream> open(AudioKind kind, std::string microphone_id, std::vector<uint32_t> accepted_pids,
                              bool has_taps);
    bool take_read_failure(AudioKind kind);
    void stream_closed();
    void count_delivered(AudioKind kind, uint64_t frames);
    void notify_read(AudioKind kind);

    mutable std::mutex lock_;  // guards every member below
    ManualClock* clock_ = nullptr;
    std::map<AudioKind, OpenScript> scripts_;
    std::map<AudioKind, bool> fail_next_read_;
    std::map<AudioKind, uint64_t> delivered_;
    std::vector<OpenRecord> opens_;
    std::optional<std::vector<uint32_t>> owners_;  // unset: every app plays
    std::vector<MicDevice> mics_;
    int open_streams_ = 0;
};

}  // namespace quom::fake
