#pragma once

#include "quom/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace quom {

inline constexpr size_t kWavHeaderSize = 68;

// The 68-byte WAVE_FORMAT_EXTENSIBLE header of a track file: stereo, 48 kHz, 32-bit float.
std::array<uint8_t, kWavHeaderSize> track_wav_header(uint32_t sample_count);

// Writes a track file (header then samples) through a temporary file and a rename.
Result<void> write_track_wav(const std::filesystem::path& path, std::span<const float> samples);

inline constexpr size_t kPeakBins = 160;

// 160 loudness values 0..100, one per 160th of the track (both channels, NaN ignored, ceiling).
std::array<uint8_t, kPeakBins> track_peaks(std::span<const float> samples);

}  // namespace quom
