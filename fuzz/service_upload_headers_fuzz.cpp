// Whatever an upload's X-Title, X-Duration-Ms and X-Peaks hold: what is read is what may
// be stored (a title of valid UTF-8 without control characters and at most 80
// characters, a whole duration, 120 peaks of 0..100), it reads back the same from its
// sent and stored forms, and anything else is refused with one of the route's codes.
#include "escaped.hpp"
#include "upload_headers.hpp"

#include "quom/percent_encoding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quom::service;

// Splits off the text up to the next newline (all of it when there is none).
std::string_view next_line(std::string_view& rest) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

using quom::fuzz::escaped_whole;

size_t char_count(const std::string& text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Three lines: the title, the duration, the peaks.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view title = next_line(rest);
    const std::string_view duration = next_line(rest);
    const std::string_view peaks = rest;
    const auto read = read_upload_headers(title, duration, peaks);

    if (!read.value) {
        if (read.error != "bad_request" && read.error != "control_characters") std::abort();
        // Control characters are named only in a title that is otherwise fine.
        if (read.error == "control_characters") {
            const auto decoded = quom::percent_decoded(title);
            if (!decoded || !valid_utf8(*decoded) || !has_control_characters(*decoded)) std::abort();
        }
        return 0;
    }
    const UploadHeaders& upload = *read.value;
    if (!read.error.empty()) std::abort();
    if (!valid_utf8(upload.title) || has_control_characters(upload.title)) std::abort();
    if (char_count(upload.title) > kTitleChars) std::abort();
    if (upload.duration_ms < 0 || upload.duration_ms > 999'999'999'999) std::abort();
    if (upload.peaks.size() != kPeakCount) std::abort();
    for (int peak : upload.peaks)
        if (peak < 0 || peak > kMaxPeak) std::abort();

    // Sent again in the forms a client sends, the same upload is read.
    const auto again =
        read_upload_headers(escaped_whole(upload.title), std::to_string(upload.duration_ms), peaks_text(upload.peaks));
    if (!again.value || again.value->title != upload.title || again.value->duration_ms != upload.duration_ms ||
        again.value->peaks != upload.peaks)
        std::abort();
    // The stored form of the peaks reads back as they were.
    if (stored_peaks(peaks_text(upload.peaks)) != upload.peaks) std::abort();
    return 0;
}
