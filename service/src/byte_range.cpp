/*
 * Turns a Range header into one answer by narrowing the text step by step. answer_range() checks
 * the unit, picks the single non-empty list element, splits it at the first dash and reads the
 * sides with position(). Text that fails on the way gets the default Whole answer, and the numbers
 * that remain are fitted to the file size.
 */
#include "byte_range.hpp"

#include <limits>
#include <optional>

namespace quom::service {
namespace {

constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }

// Decimal digits, at least one; a value too big for 64 bits saturates, which keeps the
// order between two positions and lies past the end of every file.
std::optional<uint64_t> position(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the product cannot wrap: 1844674407370955161 followed by 5
        // is exactly the largest value, followed by 6 it saturates, and a saturated value stays
        // so.
        value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
    }
    return value;
}

std::string_view without_spaces(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

RangeAnswer answer_range(std::string_view header, uint64_t size) {
    const RangeAnswer whole;
    header = without_spaces(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size()) return whole;
    for (size_t i = 0; i < kUnit.size(); ++i) {
        char c = header[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kUnit[i]) return whole;
    }
    header.remove_prefix(kUnit.size());

    // The list may hold empty elements; exactly one range must be left.
    std::string_view spec;
    size_t count = 0;
    while (true) {
        const size_t comma = header.find(',');
        // "bytes=,0-4," yields "", "0-4" and "", which counts as one range.
        const std::string_view element = without_spaces(header.substr(0, comma));
        if (!element.empty()) {
            if (++count > 1) return whole;
            spec = element;
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (count == 0) return whole;

    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view first_text = spec.substr(0, dash);
    const std::string_view last_text = spec.substr(dash + 1);

    if (first_text.empty()) {
        // The last N bytes.
        const auto length = position(last_text);
        if (!length) return whole;
        if (*length == 0) return {RangeAnswer::Kind::Unsatisfiable};
        // An empty file has no last byte, and size - 1 would wrap round.
        if (size == 0) return whole;
        // With 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
        const uint64_t first = *length >= size ? 0 : size - *length;
        return {RangeAnswer::Kind::Part, first, size - 1};
    }
    const auto first = position(first_text);
    if (!first) return whole;
    // An open end starts as the largest value and is cut to size - 1 below.
    uint64_t last = kHuge;
    if (!last_text.empty()) {
        const auto given = position(last_text);
        if (!given || *given < *first) return whole;
        last = *given;
    }
    // Also catches an empty file, so size - 1 below never wraps.
    if (*first >= size) return {RangeAnswer::Kind::Unsatisfiable};
    return {RangeAnswer::Kind::Part, *first, last >= size ? size - 1 : last};
}

}  // namespace quom::service
