#pragma once

#include "quom/files.hpp"
#include "quom/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace quom {

inline constexpr size_t kWavHeaderSize = 68;

// The most samples a track file can hold: its RIFF size field counts the data and the
// rest of the header in 32 bits.
inline constexpr size_t kMaxTrackSamples = (0xFFFF'FFFFULL - (kWavHeaderSize - 8)) / 4;

// The 68-byte WAVE_FORMAT_EXTENSIBLE header of a track file: stereo, 48 kHz, 32-bit float.
std::array<uint8_t, kWavHeaderSize> track_wav_header(uint32_t sample_count);

// Writes a track file (header then samples) whole or not at all (`write_file_atomic`).
Result<void> write_track_wav(const std::filesystem::path& path, std::span<const float> samples,
                             Durability durability = Durability::Synced);

inline constexpr size_t kPeakBins = 160;

// 160 loudness values 0..100, one per 160th of the track (both channels, NaN ignored, ceiling).
std::array<uint8_t, kPeakBins> track_peaks(std::span<const float> samples);

}  // namespace quom
