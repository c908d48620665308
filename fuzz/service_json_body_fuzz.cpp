// Whatever body a client posts to the account routes: what is read is what may be stored
// (a plausible lower-case address, a six-digit code, names and device names of valid
// UTF-8 without control characters, trimmed and within their lengths), it reads back the
// same when sent again (less the space a cut to length may leave at the end), and anything else is refused with one of
// the route's codes.
#include "json_bodies.hpp"

#include "quom/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quom::service;
using quom::Json;

size_t char_count(const std::string& text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Trimmed before it was cut to length, so only the cut may leave a space at the end.
bool storable(const std::string& text, size_t max_chars) {
    return valid_utf8(text) && !has_control_characters(text) && char_count(text) <= max_chars &&
           trimmed(text + "x") == text + "x";
}

bool known_error(std::string_view error) {
    return error == "bad_request" || error == "bad_email" || error == "control_characters";
}

void check_email(const std::string& email) {
    if (!valid_email(email) || email != trimmed(email)) std::abort();
    for (char c : email)
        if (c >= 'A' && c <= 'Z') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const bool object = json_object_body(body).has_value();

    const auto email = read_email_body(body);
    if (email.value) {
        check_email(*email.value);
        if (read_email_body(quom::to_compact_text(Json{{"email", *email.value}})).value != email.value) std::abort();
    } else if (!known_error(email.error) || (email.error == "bad_request") == object) {
        std::abort();
    }

    const auto verify = read_verify_body(body);
    if (verify.value) {
        const VerifyBody& read = *verify.value;
        check_email(read.email);
        if (read.code.size() != 6 || !whole_number(read.code, 6)) std::abort();
        if (!storable(read.device, kDeviceChars)) std::abort();
        const auto again = read_verify_body(
            quom::to_compact_text(Json{{"email", read.email}, {"code", read.code}, {"device", read.device}}));
        if (!again.value || again.value->email != read.email || again.value->code != read.code ||
            again.value->device != trimmed(read.device))
            std::abort();
    } else if (!known_error(verify.error) || (!object && verify.error != "bad_request")) {
        std::abort();
    }

    const auto name = read_name_body(body);
    if (name.value) {
        if (!storable(*name.value, kNameChars)) std::abort();
        if (read_name_body(quom::to_compact_text(Json{{"name", *name.value}})).value != trimmed(*name.value))
            std::abort();
    } else if (!known_error(name.error) || name.error == "bad_email" || (!object && name.error != "bad_request")) {
        std::abort();
    }
    return 0;
}
