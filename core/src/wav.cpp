/*
 * Writes a track as a 32-bit float stereo WAV file and reduces samples to a row of peaks.
 * write_track_wav checks the length, builds the header for that sample count and passes
 * write_file_atomic a callback that writes header and samples and returns false on a short write.
 * track_peaks does not touch the file; it works on the same interleaved samples, where two values
 * make one frame.
 */
#include "quom/wav.hpp"

#include "quom/files.hpp"
#include "quom/ring.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace quom {

namespace fs = std::filesystem;

namespace {

// The RIFF size field leaves out its own four bytes and the RIFF tag before it, hence the 8.
constexpr uint32_t kRiffSizeBeforeData = kWavHeaderSize - 8;
constexpr uint32_t kBytesPerSample = 4;

// Appends fields to the header in call order, numbers with the least significant byte first
// whatever the machine. The position is not checked against the end of the array, so the fields
// must fit kWavHeaderSize; track_wav_header writes 68 bytes.
class HeaderBytes {
public:
    explicit HeaderBytes(std::array<uint8_t, kWavHeaderSize>& bytes) : bytes_(bytes) {}

    void text(const char (&four)[5]) {
        for (int i = 0; i < 4; ++i) bytes_[at_++] = static_cast<uint8_t>(four[i]);
    }
    void u16(uint16_t value) {
        bytes_[at_++] = static_cast<uint8_t>(value);
        bytes_[at_++] = static_cast<uint8_t>(value >> 8);
    }
    void u32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes_[at_++] = static_cast<uint8_t>(value >> shift);
    }
    void raw(std::span<const uint8_t> value) {
        for (uint8_t byte : value) bytes_[at_++] = byte;
    }

private:
    std::array<uint8_t, kWavHeaderSize>& bytes_;
    size_t at_ = 0;
};

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT as it is laid out in the file.
constexpr std::array<uint8_t, 16> kIeeeFloatSubFormat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool write_samples(std::FILE* file, std::span<const float> samples) {
    if constexpr (std::endian::native == std::endian::little) {
        return samples.empty() || std::fwrite(samples.data(), kBytesPerSample, samples.size(), file) == samples.size();
    } else {
        // Byte-swap in pieces the size of the stream buffer.
        auto swap_bytes = [](uint32_t value) {
            // For example, 0x11223344 becomes 0x44332211.
            return (value >> 24) | ((value >> 8) & 0xFF00U) | ((value << 8) & 0xFF0000U) | (value << 24);
        };
        std::array<uint32_t, 4096> piece{};
        while (!samples.empty()) {
            const size_t count = std::min(samples.size(), piece.size());
            for (size_t i = 0; i < count; ++i) piece[i] = swap_bytes(std::bit_cast<uint32_t>(samples[i]));
            if (std::fwrite(piece.data(), kBytesPerSample, count, file) != count) return false;
            samples = samples.subspan(count);
        }
        return true;
    }
}

// The largest magnitude among the samples, NaN skipped. Without its sign bit a float
// that is not NaN orders like its bit pattern as an integer, which lets the scan of a
// long track run on vector registers.
float loudest(std::span<const float> samples) {
    constexpr int32_t kInfinityBits = 0x7F80'0000;
    int32_t loudest_bits = 0;
    for (const float sample : samples) {
        int32_t magnitude = std::bit_cast<int32_t>(sample) & 0x7FFF'FFFF;
        // NaN patterns lie above the one for infinity, so they count as 0 while infinity itself is
        // kept.
        magnitude = magnitude > kInfinityBits ? 0 : magnitude;  // NaN
        loudest_bits = std::max(loudest_bits, magnitude);
    }
    return std::bit_cast<float>(loudest_bits);
}

}  // namespace

std::array<uint8_t, kWavHeaderSize> track_wav_header(uint32_t sample_count) {
    // The product has to fit 32 bits, which holds below 2^30 samples; write_track_wav applies its
    // own limit before calling.
    const uint32_t data_size = sample_count * kBytesPerSample;
    std::array<uint8_t, kWavHeaderSize> bytes{};
    HeaderBytes header(bytes);
    header.text("RIFF");
    header.u32(kRiffSizeBeforeData + data_size);
    header.text("WAVE");
    header.text("fmt ");
    header.u32(40);      // format chunk size
    header.u16(0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
    header.u16(2);       // channels
    header.u32(static_cast<uint32_t>(kFramesPerSecond));
    header.u32(static_cast<uint32_t>(kFramesPerSecond) * 2 * kBytesPerSample);
    header.u16(2 * kBytesPerSample);  // block alignment: one frame
    header.u16(32);                   // bits per sample
    header.u16(22);                   // extension size
    header.u16(32);                   // valid bits per sample
    header.u32(3);                    // channel mask: front left, front right
    header.raw(kIeeeFloatSubFormat);
    header.text("data");
    header.u32(data_size);
    return bytes;
}

Result<void> write_track_wav(const fs::path& path, std::span<const float> samples, Durability durability) {
    if (samples.size() > kMaxTrackSamples) return Error{"The track is too long for a WAV file"};
    const auto header = track_wav_header(static_cast<uint32_t>(samples.size()));

    return write_file_atomic(
        path,
        [&header, samples](std::FILE* file) {
            return std::fwrite(header.data(), 1, header.size(), file) == header.size() && write_samples(file, samples);
        },
        durability);
}

std::array<uint8_t, kPeakBins> track_peaks(std::span<const float> samples) {
    const uint64_t sample_count = samples.size();
    const uint64_t frame_count = sample_count / 2;
    std::array<uint8_t, kPeakBins> peaks{};
    for (uint64_t bin = 0; bin < kPeakBins; ++bin) {
        // Dividing before doubling keeps the start even, so a bin begins on the first sample of a
        // frame.
        const uint64_t start = std::min(frame_count * bin / kPeakBins * 2, sample_count);
        // With fewer frames than bins the computed end can equal the start; start + 1 then keeps
        // one sample in the bin. Only an empty track leaves the two equal, and its peaks stay 0.
        const uint64_t end = std::min(std::max(start + 1, frame_count * (bin + 1) / kPeakBins * 2), sample_count);
        if (start == end) continue;
        const float peak = loudest(samples.subspan(start, end - start));
        // Rounding up keeps a faint sound from showing as silence: 0.001 becomes 0.1 and then 1.
        // Values above 1.0, infinity included, give 100, which also keeps the cast in range.
        peaks[bin] = static_cast<uint8_t>(std::ceil(std::min(peak, 1.0F) * 100.0F));
    }
    return peaks;
}

}  // namespace quom
