/*
 * Undoes percent escapes in one pass, either refusing the whole text at the first broken escape or
 * leaving broken ones as they stand. A "+" stays a "+", and the result is raw bytes that may
 * include NUL or invalid UTF-8.
 */
#include "quom/percent_encoding.hpp"

namespace quom {

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte escaped at text[at] ("%" and two hex digits), or -1 when none starts there.
int escaped_byte(std::string_view text, size_t at) {
    // The position must lie inside the text. "%4" at the end has only two characters left and is
    // no escape.
    if (text[at] != '%' || text.size() - at < 3) return -1;
    const int high = hex_digit_value(text[at + 1]);
    const int low = hex_digit_value(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int byte = escaped_byte(text, i);
        if (byte < 0) return std::nullopt;
        out += static_cast<char>(byte);
        // Steps over both digits and never rereads the output, so "%2541" becomes "%41", not "A".
        i += 2;
    }
    return out;
}

std::string percent_decoded_leniently(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const int byte = escaped_byte(text, i);
        if (byte < 0) {
            // Only this one character is kept and the next is looked at afresh, so "%%41" becomes
            // "%A".
            out += text[i];
            continue;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

}  // namespace quom
