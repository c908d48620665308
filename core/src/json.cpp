#include "quom/json.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace quom {

std::optional<Json> parse_json_strict(std::string_view text) {
    // The JSON reader stops at a NUL byte and skips a byte order mark; neither belongs
    // in a file this system reads, so both make the text unreadable.
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // One set of keys per open object; a key seen twice in the same object rejects the text.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    auto watch_keys = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                    repeated = true;
                }
                break;
            default: break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

std::string to_compact_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Json f32_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest decimal that reads back as this float, carried as the double of that
    // decimal, so the JSON writer prints 12.3 rather than 12.300000190734863.
    char digits[64];
    auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    double shortest = 0.0;
    std::from_chars(std::begin(digits), written.ptr, shortest);
    return shortest;
}

std::optional<uint32_t> json_u32(const Json& value) {
    auto wide = json_u64(value);
    if (!wide || *wide > 0xFFFF'FFFFULL) return std::nullopt;
    return static_cast<uint32_t>(*wide);
}

std::optional<uint64_t> json_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        auto signed_value = value.get<int64_t>();
        if (signed_value < 0) return std::nullopt;
        return static_cast<uint64_t>(signed_value);
    }
    return std::nullopt;
}

}  // namespace quom
