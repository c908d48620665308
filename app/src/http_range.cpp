/*
 * Works out which bytes of a file a Range header asks for. answer_range trims the header and
 * splits it at the first dash, and number reads both ends. A header it cannot read gives Whole,
 * while a readable range outside the file gives Unsatisfiable.
 */
#include "http_range.hpp"

#include <charconv>

namespace quom::shell {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Takes digits alone: a sign, trailing text such as "12x" or a value past 64 bits gives nullopt.
std::optional<uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeAnswer answer_range(std::optional<std::string_view> header, uint64_t size) {
    using Kind = RangeAnswer::Kind;
    if (!header) return {};
    std::string_view ranges = trim(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (!ranges.starts_with(kUnit)) return {};
    ranges = trim(ranges.substr(kUnit.size()));
    if (ranges.find(',') != std::string_view::npos) return {};
    const size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first_text = trim(ranges.substr(0, dash));
    const std::string_view last_text = trim(ranges.substr(dash + 1));

    if (first_text.empty()) {
        // The last N bytes.
        auto suffix = number(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable};
        // A suffix longer than the file means all of it: "bytes=-500" of 200 bytes gives first 0,
        // length 200.
        const uint64_t length = *suffix < size ? *suffix : size;
        return {Kind::Partial, size - length, length};
    }
    auto first = number(first_text);
    if (!first) return {};
    // Also catches an empty file, so size - 1 below cannot wrap round.
    if (*first >= size) return {Kind::Unsatisfiable};
    uint64_t last = size - 1;
    if (!last_text.empty()) {
        auto given = number(last_text);
        if (!given || *given < *first) return {};
        // Both ends are inclusive: "bytes=100-999" of 300 bytes ends at 299, length 200.
        if (*given < last) last = *given;
    }
    return {Kind::Partial, *first, last - *first + 1};
}

}  // namespace quom::shell
