#pragma once

// The headers an upload's facts travel in: X-Title (percent-encoded UTF-8), X-Duration-Ms
// and X-Peaks (the waveform). Pure functions, so they can be fuzzed on their own.

#include "request_text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom::service {

inline constexpr size_t kPeakCount = 120;
inline constexpr int kMaxPeak = 100;
inline constexpr size_t kTitleChars = 80;
inline constexpr size_t kDurationDigits = 12;

struct UploadHeaders {
    std::string title;  // decoded, at most kTitleChars characters
    int64_t duration_ms = 0;
    std::vector<int> peaks;  // kPeakCount values of 0..kMaxPeak
};

// The three header values as sent (empty when missing):
// - the title must decode (every "%" an escape) to valid UTF-8 without control
//   characters ("control_characters" when it has some); it is cut to kTitleChars;
// - the duration is at most kDurationDigits decimal digits;
// - the peaks are exactly kPeakCount comma-separated whole numbers of 0..kMaxPeak.
// Anything else is "bad_request".
RequestRead<UploadHeaders> read_upload_headers(std::string_view title, std::string_view duration_ms,
                                               std::string_view peaks);

// X-Peaks as read above; nullopt when it is not that.
std::optional<std::vector<int>> parse_peaks(std::string_view text);
// The stored form of peaks ("0,12,100,…"), which parse_peaks reads back.
std::string peaks_text(const std::vector<int>& peaks);
// Peaks as stored; none when the record has none (or none readable).
std::vector<int> stored_peaks(const std::string& text);

}  // namespace quom::service
