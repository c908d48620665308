// The audio server's two paths without the engine, for bench/capture_alignment.sh's
// reference figure.
//
//   capture_paths_driver APP MIC SECONDS
//       Opens APP's sound and the microphone MIC through the audio backend and reads
//       both back to back on one thread for SECONDS (printing "live ..." once open). For
//       each click heard in both, prints how much later the mic stream delivered it than
//       the voice stream, measured at every read in the half second after it.

#include "driver_support.hpp"

#include "fake_platform.hpp"
#include "proc_process_list.hpp"
#include "pulse_audio_backend.hpp"

#include "quom/discovery.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using quom::bench::kRate;

// Clicks in one stream: the frame each starts at, counted from the stream's first frame.
struct ClickFinder {
    uint64_t delivered = 0;    // frames seen so far
    uint64_t quiet_since = 0;  // the first frame of the current run below the threshold
    bool loud = false;
    std::vector<uint64_t> onsets;

    void scan(const std::vector<float>& samples, float threshold) {
        const size_t frames = samples.size() / 2;
        for (size_t i = 0; i < frames; ++i) {
            const uint64_t frame = delivered + i;
            const bool above = std::fabs(samples[2 * i]) >= threshold || std::fabs(samples[2 * i + 1]) >= threshold;
            // A click after at least 100 ms of quiet.
            if (above && !loud && (onsets.empty() || frame - quiet_since >= kRate / 10)) onsets.push_back(frame);
            if (!above && loud) quiet_since = frame;
            loud = above;
        }
        delivered += frames;
    }
};

int measure_paths(const std::string& app_name, const std::string& mic_id, double seconds) {
    quom::linux_platform::ProcProcessList processes;
    quom::fake::ThreadTaskRunner tasks;
    quom::linux_platform::PulseAudioBackend backend;
    if (quom::app_instances(processes.snapshot(), app_name).empty()) {
        std::fprintf(stderr, "capture_paths_driver: no process named %s\n", app_name.c_str());
        return 1;
    }
    auto voice = backend.open_app_loopback(
        [&processes, app_name](uint32_t pid) { return quom::belongs_to_app(processes, pid, app_name); });
    auto mic = backend.open_microphone(mic_id);
    if (!voice || !mic) {
        std::fprintf(stderr, "capture_paths_driver: %s\n", (!voice ? voice.error() : mic.error()).c_str());
        return 1;
    }
    std::printf("live voice=%s mic=%s\n", app_name.c_str(), mic->device_name.c_str());
    std::fflush(stdout);

    ClickFinder voice_clicks;
    ClickFinder mic_clicks;
    std::vector<std::pair<uint64_t, uint64_t>> passes;  // frames delivered by then: voice, mic
    quom::StreamRead block;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        block.clear();
        if (!voice->stream->read(block)) return 1;
        voice_clicks.scan(block.samples, 0.25F);
        block.clear();
        if (!mic->stream->read(block)) return 1;
        mic_clicks.scan(block.samples, 0.25F);
        passes.emplace_back(voice_clicks.delivered, mic_clicks.delivered);
    }

    const size_t clicks = std::min(voice_clicks.onsets.size(), mic_clicks.onsets.size());
    if (voice_clicks.onsets.size() != mic_clicks.onsets.size())
        std::fprintf(stderr, "capture_paths_driver: %zu clicks in the voice stream, %zu in the mic stream\n",
                     voice_clicks.onsets.size(), mic_clicks.onsets.size());
    for (size_t k = 0; k < clicks; ++k) {
        const auto v = static_cast<double>(voice_clicks.onsets[k]);
        const auto m = static_cast<double>(mic_clicks.onsets[k]);
        // At each pass within half a second after both had the click: how much longer ago
        // the voice stream delivered it than the mic stream, the mic's lateness.
        double sum = 0.0;
        double low = 1e9;
        double high = -1e9;
        int count = 0;
        for (const auto& [voice_frames, mic_frames] : passes) {
            if (static_cast<double>(voice_frames) <= v || static_cast<double>(mic_frames) <= m) continue;
            const double voice_age = static_cast<double>(voice_frames) - v;
            if (voice_age > kRate / 2.0) break;
            const double offset_ms = (voice_age - (static_cast<double>(mic_frames) - m)) * 1000.0 / kRate;
            sum += offset_ms;
            low = std::min(low, offset_ms);
            high = std::max(high, offset_ms);
            ++count;
        }
        if (count == 0) continue;
        std::printf("paths click %zu: offset mic-voice mean %+.2f ms, min %+.2f, max %+.2f over %d reads\n", k + 1,
                    sum / count, low, high, count);
    }
    return clicks > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s APP MIC SECONDS\n", argv[0]);
        return 2;
    }
    return measure_paths(argv[1], argv[2], std::atof(argv[3]));
}
