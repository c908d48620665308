#pragma once

// Small readings of request text that several routes share: numbers, trimming, UTF-8,
// control characters, e-mail addresses. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quom::service {

// A request part as read, or the error code the route answers 400 with ("bad_request",
// "bad_email", "control_characters"); `error` is empty exactly when `value` is set.
template <class T>
struct RequestRead {
    std::optional<T> value;
    std::string_view error;
};

// Decimal digits only, at most `max_digits` of them (no sign, no space).
std::optional<int64_t> whole_number(std::string_view text, size_t max_digits);

// Line breaks, tabs, NUL and the other C0 controls, and DEL: no stored text holds them.
bool has_control_characters(std::string_view text);

// Without ASCII white space at either end.
std::string trimmed(std::string_view text);

bool valid_utf8(std::string_view text);

// The first `count` characters of valid UTF-8.
std::string first_chars(const std::string& text, size_t count);

// A plausible address: one "@", a local part and a dotted domain of letters, digits and
// hyphens, no spaces or controls, at most 254 characters.
bool valid_email(const std::string& email);

}  // namespace quom::service
