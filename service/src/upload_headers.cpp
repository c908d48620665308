/*
 * Turns the three raw header values of an upload into checked values, and peaks to and from their
 * stored text. The first value that breaks a rule decides the error, title first, then duration,
 * then peaks. parse_peaks reads both incoming headers and stored records, so changing its count or
 * range also decides which existing records still yield peaks.
 */
#include "upload_headers.hpp"

#include "quom/percent_encoding.hpp"

namespace quom::service {

RequestRead<UploadHeaders> read_upload_headers(std::string_view title, std::string_view duration_ms,
                                               std::string_view peaks) {
    auto decoded = percent_decoded(title);
    if (!decoded || !valid_utf8(*decoded)) return {std::nullopt, "bad_request"};
    if (has_control_characters(*decoded)) return {std::nullopt, "control_characters"};
    auto duration = whole_number(duration_ms, kDurationDigits);
    if (!duration) return {std::nullopt, "bad_request"};
    auto parsed_peaks = parse_peaks(peaks);
    if (!parsed_peaks) return {std::nullopt, "bad_request"};
    return {UploadHeaders{first_chars(*decoded, kTitleChars), *duration, std::move(*parsed_peaks)}, {}};
}

std::optional<std::vector<int>> parse_peaks(std::string_view text) {
    std::vector<int> peaks;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(',', start);
        // The last value has no comma behind it, so it runs to the end of the text and ends the
        // loop. A trailing comma leaves one more, empty value to check.
        auto value =
            whole_number(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), 3);
        if (!value || *value > kMaxPeak) return std::nullopt;
        peaks.push_back(static_cast<int>(*value));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (peaks.size() != kPeakCount) return std::nullopt;
    return peaks;
}

std::string peaks_text(const std::vector<int>& peaks) {
    std::string text;
    for (int peak : peaks) text += (text.empty() ? "" : ",") + std::to_string(peak);
    return text;
}

std::vector<int> stored_peaks(const std::string& text) {
    std::vector<int> peaks;
    if (text.empty()) return peaks;
    auto parsed = parse_peaks(text);
    if (parsed) peaks = *parsed;
    return peaks;
}

}  // namespace quom::service
