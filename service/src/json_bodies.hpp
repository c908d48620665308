#pragma once

// The JSON bodies of the account routes, read into what each route uses. Pure functions
// of the body's bytes, so they can be fuzzed on their own.

#include "request_text.hpp"

#include "quom/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quom::service {

inline constexpr size_t kJsonBodyLimit = 64 * 1024;
inline constexpr size_t kNameChars = 40;
inline constexpr size_t kDeviceChars = 80;

// One JSON object of at most kJsonBodyLimit bytes (keys not repeated); nullopt otherwise.
std::optional<Json> json_object_body(std::string_view body);

// The string at `key`; empty when missing or not a string.
std::string string_field(const Json& object, const char* key);

// POST /api/auth/email: {"email"}, trimmed and lower-cased; "bad_email" when it is no
// plausible address.
RequestRead<std::string> read_email_body(std::string_view body);

struct VerifyBody {
    std::string email;   // as read_email_body has it
    std::string code;    // six digits
    std::string device;  // trimmed, at most kDeviceChars characters; empty when not UTF-8
};
// POST /api/auth/verify: {"email", "code", "device"}; "control_characters" for a device
// name that holds some.
RequestRead<VerifyBody> read_verify_body(std::string_view body);

// PATCH /api/me: {"name"}, a UTF-8 string without control characters, trimmed and cut to
// kNameChars characters.
RequestRead<std::string> read_name_body(std::string_view body);

}  // namespace quom::service
