#pragma once

// What the integration tests share: the fake voice app under chosen process names, the
// throw-away audio server's names, recording a stream and measuring tones in it.

#include "quom/platform.hpp"
#include "quom/tap_timeline.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quom::test {

inline std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The test server's device names; tests/integration/run.sh sets them.
inline std::string speakers() { return env_or("QUOM_TEST_SPEAKERS", "quom_speakers"); }
inline std::string headphones() { return env_or("QUOM_TEST_HEADPHONES", "quom_headphones"); }
inline std::string mic_feed() { return env_or("QUOM_TEST_MIC_FEED", "quom_mic_feed"); }
inline std::string test_mic() { return env_or("QUOM_TEST_MIC", "quom_mic"); }
inline const std::string speakers_description = "QUOM test speakers";
inline const std::string headphones_description = "QUOM test headphones";
inline const std::string mic_description = "QUOM test microphone";

// Runs a shell command and returns what it printed; nullopt when it failed.
inline std::optional<std::string> run_command(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return output;
}

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The index of the playback stream a process plays, once it plays one.
inline std::optional<uint32_t> sink_input_of(pid_t pid, std::chrono::seconds patience = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        auto listed = run_command("pactl -f json list sink-inputs");
        if (listed) {
            auto inputs = nlohmann::json::parse(*listed, nullptr, false);
            for (const auto& input : inputs) {
                auto properties = input.value("properties", nlohmann::json::object());
                if (properties.value("application.process.id", "") == std::to_string(pid))
                    return input.value("index", 0u);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// The fake voice app (tests/integration/tools/tone_app.c) copied under process names.
class ToneApps {
public:
    ToneApps() {
        auto built = env_or("QUOM_TONE_APP", "");
        binary_ = built.empty() ? std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tone_app"
                                : std::filesystem::path(built);
    }

    // A running copy named `name` playing a sine of `hz`; extra arguments as tone_app takes them.
    class Process {
    public:
        explicit Process(pid_t pid) : pid_(pid) {}
        Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
        Process(const Process&) = delete;
        ~Process() { stop(); }
        pid_t pid() const { return pid_; }
        void stop() {
            if (pid_ <= 0) return;
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }

    private:
        pid_t pid_;
    };

    Process start(const std::string& name, double hz, std::vector<std::string> extra = {}) {
        auto copy = dir_.path() / name;
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(binary_, copy);
        std::vector<std::string> arguments{copy.string(), std::to_string(hz)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        return Process(pid);
    }

    const std::filesystem::path& binary() const { return binary_; }

private:
    std::filesystem::path binary_;
    TempDir dir_;
};

constexpr double kRate = 48000.0;

// The amplitude of a sine of `hz` in the left channel (Goertzel's algorithm).
inline double tone_amplitude(const std::vector<float>& samples, double hz) {
    const size_t frames = samples.size() / 2;
    if (frames == 0) return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        double s0 = samples[2 * i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

// A stream as the capture thread reads it: every read is placed on the timeline by one
// placer for the stream's whole life, so its taps keep the places they were given.
struct Listener {
    explicit Listener(AudioStream& read_from) : stream(read_from) {}
    AudioStream& stream;
    StreamPlacer placer;
};

// What a stretch of reading gave: the track from its first piece on, every piece summed
// in at its frame, as the ring does, except that a piece starting past the end follows
// straight on: these tests look at what was heard.
struct Recording {
    AudioBlock placed;
    std::vector<float> samples;
    std::optional<int64_t> first_frame;  // the timeline frame of samples[0]
    bool failed = false;                 // a read returned false
    double seconds() const { return static_cast<double>(samples.size()) / 2.0 / kRate; }

    void add(StreamPlacer& placer, const StreamRead& read) {
        placed.clear();
        const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
        constexpr int64_t kFrames = 48'000;
        placer.place(read,
                     now.count() / 1'000'000'000 * kFrames + now.count() % 1'000'000'000 * kFrames / 1'000'000'000,
                     placed);
        add(placed);
    }

    void add(const AudioBlock& block) {
        for (const AudioPiece& piece : block.pieces) {
            if (!first_frame) first_frame = piece.frame;
            const auto piece_samples = block.samples_of(piece);
            const int64_t offset = std::min((piece.frame - *first_frame) * 2, static_cast<int64_t>(samples.size()));
            for (size_t i = 0; i < piece_samples.size(); ++i) {
                const int64_t at = offset + static_cast<int64_t>(i);
                if (at < 0) continue;
                if (static_cast<size_t>(at) >= samples.size()) samples.resize(static_cast<size_t>(at) + 1, 0.0F);
                samples[static_cast<size_t>(at)] += piece_samples[i];
            }
        }
    }
};

// Reads until `seconds` of audio came in, a read failed, or `patience` ran out.
inline Recording record(Listener& listener, double seconds,
                        std::chrono::milliseconds patience = std::chrono::milliseconds(10000)) {
    Recording recording;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    StreamRead block;
    while (recording.seconds() < seconds && std::chrono::steady_clock::now() < give_up) {
        block.clear();
        const bool ok = listener.stream.read(block);
        recording.add(listener.placer, block);
        if (!ok) {
            recording.failed = true;
            break;
        }
    }
    return recording;
}

// Reads for a stretch of wall time, however much audio comes in.
inline Recording record_for(Listener& listener, std::chrono::milliseconds span) {
    Recording recording;
    const auto end = std::chrono::steady_clock::now() + span;
    StreamRead block;
    while (std::chrono::steady_clock::now() < end) {
        block.clear();
        const bool ok = listener.stream.read(block);
        recording.add(listener.placer, block);
        if (!ok) {
            recording.failed = true;
            break;
        }
    }
    return recording;
}

// Reads quarter seconds until one holds the tone clearly, so later measurements start
// once the server delivers it. False when it never came or a read failed.
inline bool wait_for_tone(Listener& listener, double hz, double amplitude,
                          std::chrono::milliseconds patience = std::chrono::milliseconds(10000)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        auto piece = record(listener, 0.25, patience);
        if (piece.failed) return false;
        if (tone_amplitude(piece.samples, hz) > amplitude / 2) return true;
    }
    return false;
}

// Tone frequencies the tests play, far apart; each is a whole number of cycles per
// 50 ms, so a measurement of whole 50 ms pieces sees no leakage between them.
constexpr double kToneA = 500.0;     // the voice app
constexpr double kToneB = 1300.0;    // another app
constexpr double kToneC = 2400.0;    // the microphone
constexpr double kToneD = 3100.0;    // the voice app, started again
constexpr double kAmplitude = 0.25;  // tone_app's default

// Samples (both channels) in a 50 ms piece of a recording.
constexpr size_t kPieceSamples = static_cast<size_t>(kRate / 20) * 2;

// Cuts a recording to whole 50 ms pieces.
inline std::vector<float> whole_pieces(std::vector<float> samples) {
    const size_t piece = kPieceSamples;
    samples.resize(samples.size() / piece * piece);
    return samples;
}

// The share of a recording's 50 ms pieces that hold a tone at more than half its
// amplitude. Measured piece by piece: when a stream's start time moves (by a fraction of a
// millisecond as its timing replies improve, or by the audio a stalled server lost), the
// tone after the move is out of phase with the tone before it, and one measurement over
// the whole recording would add the two parts against each other.
inline double share_with_tone(const std::vector<float>& samples, double hz) {
    const size_t piece = kPieceSamples;
    size_t pieces = 0;
    size_t with_tone = 0;
    for (size_t at = 0; at + piece <= samples.size(); at += piece) {
        const std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                      samples.begin() + static_cast<std::ptrdiff_t>(at + piece));
        ++pieces;
        if (tone_amplitude(part, hz) > kAmplitude / 2) ++with_tone;
    }
    return pieces == 0 ? 0.0 : static_cast<double>(with_tone) / static_cast<double>(pieces);
}

}  // namespace quom::test
