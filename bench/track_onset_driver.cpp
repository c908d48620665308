// Where a click is in a track file, for bench/capture_alignment.sh.
//
//   track_onset_driver WAV [THRESHOLD]
//       Prints "frames=N onset=K" for a track file: K is the first frame whose left or
//       right sample reaches THRESHOLD (0.25 by default) in magnitude, -1 when none does.

#include "driver_support.hpp"

#include "quom/wav.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

int print_onset(const fs::path& wav, float threshold) {
    auto bytes = quom::bench::read_text(wav);
    if (!bytes || bytes->size() < quom::kWavHeaderSize) {
        std::fprintf(stderr, "track_onset_driver: %s is no track file\n", wav.string().c_str());
        return 1;
    }
    std::vector<float> samples((bytes->size() - quom::kWavHeaderSize) / sizeof(float));
    std::memcpy(samples.data(), bytes->data() + quom::kWavHeaderSize, samples.size() * sizeof(float));
    const size_t frames = samples.size() / 2;
    long long onset = -1;
    for (size_t i = 0; i < frames; ++i) {
        if (std::fabs(samples[2 * i]) >= threshold || std::fabs(samples[2 * i + 1]) >= threshold) {
            onset = static_cast<long long>(i);
            break;
        }
    }
    std::printf("frames=%zu onset=%lld\n", frames, onset);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s WAV [THRESHOLD]\n", argv[0]);
        return 2;
    }
    return print_onset(argv[1], argc == 3 ? static_cast<float>(std::atof(argv[2])) : 0.25F);
}
