#include "mp3.hpp"

#include <cstdint>

namespace quom::service {
namespace {

// Bit rates in kbit/s by index, for MPEG-1 and for MPEG-2/2.5 Layer III.
constexpr int kBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kSampleRatesV1[3] = {44100, 48000, 32000};

// Length in bytes of the Layer III frame whose header starts at `p`, or 0 when the four
// bytes are not such a header.
size_t frame_length(const unsigned char* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const int version = (p[1] >> 3) & 3;  // 0 = 2.5, 1 reserved, 2 = 2, 3 = 1
    const int layer = (p[1] >> 1) & 3;    // 1 = Layer III
    const int bitrate_index = (p[2] >> 4) & 15;
    const int rate_index = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    int sample_rate = kSampleRatesV1[rate_index];
    if (version == 2) sample_rate /= 2;
    if (version == 0) sample_rate /= 4;
    const int kbits = version == 3 ? kBitratesV1[bitrate_index] : kBitratesV2[bitrate_index];
    const int per_frame = version == 3 ? 144 : 72;
    return static_cast<size_t>(per_frame * kbits * 1000 / sample_rate + padding);
}

}  // namespace

bool is_mp3(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t offset = 0;
    size_t frames = 0;
    while (offset < size) {
        if (frames > 0 && size - offset == 128 && bytes.substr(offset, 3) == "TAG") return true;
        if (size - offset < 4) return false;
        const size_t length = frame_length(data + offset);
        if (length < 4 || length > size - offset) return false;
        offset += length;
        ++frames;
    }
    return frames > 0;
}

}  // namespace quom::service
