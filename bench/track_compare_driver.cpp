// Whether a clip track is a faithful copy of an independent recording of the same device,
// for bench/capture_continuity.sh.
//
//   track_compare_driver REFERENCE.wav TRACK.wav [CHANNEL]
//       Lays one channel (0 by default) of TRACK against the same channel of REFERENCE
//       and prints one line (tests/support/track_compare.hpp says what it means):
//       "offset=N candidates=N frames=N matched=N unmatched=N jumps=N holes=N
//       hole_frames=N jump_list=+SHIFT@FRAME,... hole_list=FRAMES@FRAME,...".
//       Both are 48 kHz WAV files of 32-bit float or 16-bit samples, as the engine and
//       `parec --file-format=wav` write them; a recorder stopped before it could finish
//       its header is read to the end of the file.

#include "driver_support.hpp"
#include "track_compare.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct WavSamples {
    size_t channels = 0;
    std::vector<float> interleaved;
};

uint32_t read_u32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

uint16_t read_u16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

constexpr uint16_t kPcm = 1;
constexpr uint16_t kIeeeFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

// The samples of a RIFF/WAVE file of 32-bit float or 16-bit integer samples; nullopt
// (with the reason in `why`) for anything else.
std::optional<WavSamples> parse_wav(std::string_view bytes, std::string& why) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        why = "no RIFF/WAVE header";
        return std::nullopt;
    }
    uint16_t format = 0;
    uint16_t bits = 0;
    size_t channels = 0;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(at, 4);
        const size_t size = read_u32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + size <= bytes.size()) {
            format = read_u16(bytes, body);
            channels = read_u16(bytes, body + 2);
            bits = read_u16(bytes, body + 14);
            // The sub-format's first two bytes are the plain format tag.
            if (format == kExtensible && size >= 40) format = read_u16(bytes, body + 24);
        } else if (id == "data") {
            if (channels == 0) break;
            // A recorder that was stopped early leaves a size of 0 or more than it wrote.
            const size_t available = bytes.size() - body;
            const size_t length = size == 0 || size > available ? available : size;
            WavSamples samples;
            samples.channels = channels;
            if (format == kIeeeFloat && bits == 32) {
                samples.interleaved.resize(length / 4);
                std::memcpy(samples.interleaved.data(), bytes.data() + body, samples.interleaved.size() * 4);
                return samples;
            }
            if (format == kPcm && bits == 16) {
                samples.interleaved.resize(length / 2);
                for (size_t i = 0; i < samples.interleaved.size(); ++i) {
                    const auto value = static_cast<int16_t>(read_u16(bytes, body + 2 * i));
                    samples.interleaved[i] = static_cast<float>(value) / 32768.0F;
                }
                return samples;
            }
            why = "neither 32-bit float nor 16-bit samples";
            return std::nullopt;
        }
        at = body + size + (size % 2);
    }
    why = "no format or data chunk";
    return std::nullopt;
}

std::optional<std::vector<float>> read_channel(const fs::path& path, size_t channel) {
    const auto bytes = quom::bench::read_text(path);
    if (!bytes) {
        std::fprintf(stderr, "track_compare_driver: cannot read %s\n", path.string().c_str());
        return std::nullopt;
    }
    std::string why;
    const auto wav = parse_wav(*bytes, why);
    if (!wav) {
        std::fprintf(stderr, "track_compare_driver: %s: %s\n", path.string().c_str(), why.c_str());
        return std::nullopt;
    }
    if (channel >= wav->channels) {
        std::fprintf(stderr, "track_compare_driver: %s has no channel %zu\n", path.string().c_str(), channel);
        return std::nullopt;
    }
    return quom::test::channel_of(wav->interleaved, wav->channels, channel);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s REFERENCE.wav TRACK.wav [CHANNEL]\n", argv[0]);
        return 2;
    }
    const size_t channel = argc == 4 ? static_cast<size_t>(std::atoi(argv[3])) : 0;
    const auto reference = read_channel(argv[1], channel);
    const auto track = read_channel(argv[2], channel);
    if (!reference || !track) return 1;
    std::printf("%s\n", quom::test::describe(quom::test::compare_tracks(*reference, *track)).c_str());
    return 0;
}
