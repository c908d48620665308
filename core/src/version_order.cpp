/*
 * Parses release versions and orders them. parse_release_version peels the text from the outside
 * in: a leading `v`, the part after `+`, the part after the first `-`, and then exactly three
 * numbers. compare_versions relies on the form this leaves, above all on numeric pre-release parts
 * without leading zeros. The part after `+` is checked but not stored, so 1.0.0+a and 1.0.0+b
 * compare equal.
 */
#include "quom/version_order.hpp"

#include <charconv>
#include <tuple>

namespace quom {
namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<uint64_t> read_number(std::string_view text) {
    // A lone 0 passes but 01 does not. A number past 64 bits makes from_chars report an error, so
    // it is refused rather than wrapped.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Empty pieces are kept, so 1..2 gives 1, an empty part and 2, and the callers' checks can
    // refuse it.
    for (;;) {
        const size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

bool is_identifier(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    // The `+` is cut before the `-` is looked for, since in 1.0.0+a-b the dash belongs to the part
    // after the plus.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view part : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(part)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    ReleaseVersion version;
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(part)) return std::nullopt;
            if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto numbers = split(text, '.');
    if (numbers.size() != 3) return std::nullopt;
    const auto major = read_number(numbers[0]);
    const auto minor = read_number(numbers[1]);
    const auto patch = read_number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
        return order;
    }
    // A release comes after every pre-release of the same numbers.
    if (a.prerelease.empty() || b.prerelease.empty()) return a.prerelease.empty() <=> b.prerelease.empty();
    for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const std::string& x = a.prerelease[i];
        const std::string& y = b.prerelease[i];
        const bool x_number = all_digits(x);
        const bool y_number = all_digits(y);
        if (x_number && y_number) {
            // Without leading zeros the longer number is the larger, so 9 sorts before 10, and
            // equal lengths compare correctly as text. Nothing is converted, so the number of
            // digits has no limit here.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto order = x <=> y; order != 0) return order;
        } else if (x_number != y_number) {
            return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto order = x <=> y; order != 0) {
            return order;
        }
    }
    // All shared parts are equal, so the shorter list comes first: rc before rc.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace quom
