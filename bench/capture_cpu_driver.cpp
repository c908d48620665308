// Records the voice and mic tracks through the PulseAudio backend for a while, each on
// its own thread reading the way a capture thread does, and prints the CPU time used.
//
//   capture_cpu_driver SECONDS VOICE_APP_PID [MIC_ID]
//
// Prints "voice_frames=N mic_frames=N cpu_seconds=X" on success.

#include "pulse_audio_backend.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reads until the deadline; what a capture thread does per block, minus the ring.
void drain(quom::AudioStream& stream, std::chrono::steady_clock::time_point until, std::atomic<uint64_t>& frames,
           std::atomic<bool>& failed) {
    quom::AudioBlock block;
    float peak = 0.0F;
    while (std::chrono::steady_clock::now() < until) {
        block.clear();
        if (!stream.read(block)) {
            failed = true;
            return;
        }
        for (float sample : block.samples) peak = std::fmax(peak, std::fabs(sample));
        frames += block.samples.size() / 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS VOICE_APP_PID [MIC_ID]\n", argv[0]);
        return 2;
    }
    const auto seconds = std::chrono::seconds(std::atoi(argv[1]));
    const auto voice_pid = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string mic_id = argc > 3 ? argv[3] : "";

    quom::linux_platform::PulseAudioBackend backend;
    auto voice = backend.open_app_loopback(voice_pid);
    auto mic = backend.open_microphone(mic_id);
    if (!voice || !mic) {
        std::fprintf(stderr, "capture_cpu_driver: %s\n", (!voice ? voice.error() : mic.error()).c_str());
        return 1;
    }

    const auto until = std::chrono::steady_clock::now() + seconds;
    std::atomic<uint64_t> voice_frames{0};
    std::atomic<uint64_t> mic_frames{0};
    std::atomic<bool> failed{false};
    // bench-voice / bench-mic: one reader per track, as the capture threads are.
    std::thread voice_reader([&] { drain(*voice->stream, until, voice_frames, failed); });
    std::thread mic_reader([&] { drain(*mic->stream, until, mic_frames, failed); });
    voice_reader.join();
    mic_reader.join();
    // The whole process, connections included, as the baseline's figure is.
    const double used = cpu_seconds();

    if (failed) {
        std::fprintf(stderr, "capture_cpu_driver: a read failed\n");
        return 1;
    }
    std::printf("voice_frames=%llu mic_frames=%llu cpu_seconds=%.3f\n",
                static_cast<unsigned long long>(voice_frames.load()),
                static_cast<unsigned long long>(mic_frames.load()), used);
    return 0;
}
