// Clips from the capture engine on a real audio server, for bench/capture_alignment.sh.
//
//   capture_clip_driver APP MIC SECONDS CLIPS_DIR
//       Records APP's sound and the microphone MIC ("" for the default one); once both
//       sources are live prints "live ...", then for every line on standard input clips
//       the last SECONDS into CLIPS_DIR and prints "clip_dir=FOLDER cut_ns=N" (N: the
//       wall-clock instant of the cut, ns since 1970); when the input ends before any
//       line, clips once at once. Stops at its end.

#include "driver_support.hpp"

#include "quom/app.hpp"
#include "quom/clip_capture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// One clip per line read; one at once when the input ends before any line.
int take_clips(quom::App& app, uint32_t seconds) {
    std::printf("live voice=%s mic=%s\n", app.voice->status().detail.c_str(), app.mic->status().detail.c_str());
    std::fflush(stdout);
    std::string line;
    bool any = false;
    while (std::getline(std::cin, line) || !any) {
        any = true;
        const int64_t cut_ns = quom::bench::wall_clock_ns();
        auto clip = quom::clip(app, seconds);
        if (!clip) {
            std::fprintf(stderr, "capture_clip_driver: %s\n", clip.error().c_str());
            return 1;
        }
        std::printf("clip_dir=%s cut_ns=%lld\n", clip->dir.c_str(), static_cast<long long>(cut_ns));
        std::fflush(stdout);
        if (!std::cin) break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s APP MIC SECONDS CLIPS_DIR\n", argv[0]);
        return 2;
    }
    const auto seconds = static_cast<uint32_t>(std::atof(argv[3]));
    return quom::bench::with_live_engine(
        "capture_clip_driver", argv[1], argv[2], argv[4],
        [seconds](quom::App& app) { return take_clips(app, seconds); }, std::max<uint32_t>(seconds, 10));
}
