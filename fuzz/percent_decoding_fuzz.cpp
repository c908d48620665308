// Percent-decoding of any text: the strict reading refuses exactly what the lenient one
// keeps as it is, every escape stands for one byte, and any bytes escaped whole decode
// back to themselves.
#include "quom/percent_encoding.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Every byte as an escape, the case of its digits picked by the byte itself.
std::string escaped_whole(std::string_view bytes) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const char* digits = (byte & 1) ? kLower : kUpper;
        text += '%';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = quom::percent_decoded(text);
    const std::string lenient = quom::percent_decoded_leniently(text);
    const auto percents = static_cast<size_t>(std::count(text.begin(), text.end(), '%'));

    if (lenient.size() > text.size()) std::abort();
    // Without a "%" nothing changes, in either reading.
    if (percents == 0 && (!strict || *strict != text || lenient != text)) std::abort();
    if (strict) {
        // Each "%" began an escape of three characters that became one byte.
        if (strict->size() != text.size() - 2 * percents) std::abort();
        if (lenient != *strict) std::abort();
    }
    if (quom::percent_decoded(escaped_whole(text)) != text) std::abort();
    if (quom::percent_decoded_leniently(escaped_whole(text)) != text) std::abort();
    return 0;
}
