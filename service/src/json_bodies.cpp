/*
 * Turns request bodies into checked values or a short error code. Each reader first passes the
 * body through json_object_body, then checks its fields one at a time, so the first failing check
 * decides the code.
 */
#include "json_bodies.hpp"

#include "quom/text.hpp"

namespace quom::service {

std::optional<Json> json_object_body(std::string_view body) {
    // Checked before parsing, so an oversized body costs no parse; exactly 65536 bytes still
    // passes.
    if (body.size() > kJsonBodyLimit) return std::nullopt;
    auto parsed = parse_json_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::string string_field(const Json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_string()) return {};
    return object[key].get<std::string>();
}

namespace {

std::string email_field(const Json& object) { return ascii_lower(trimmed(string_field(object, "email"))); }

}  // namespace

RequestRead<std::string> read_email_body(std::string_view body) {
    auto object = json_object_body(body);
    if (!object) return {std::nullopt, "bad_request"};
    std::string email = email_field(*object);
    if (!valid_email(email)) return {std::nullopt, "bad_email"};
    return {std::move(email), {}};
}

RequestRead<VerifyBody> read_verify_body(std::string_view body) {
    auto object = json_object_body(body);
    if (!object) return {std::nullopt, "bad_request"};
    VerifyBody read;
    read.email = email_field(*object);
    if (!valid_email(read.email)) return {std::nullopt, "bad_email"};
    read.code = string_field(*object, "code");
    // The size test holds the code to exactly six characters; it stays text, so its digits are
    // kept as sent.
    if (!whole_number(read.code, 6) || read.code.size() != 6) return {std::nullopt, "bad_request"};
    read.device = string_field(*object, "device");
    if (has_control_characters(read.device)) return {std::nullopt, "control_characters"};
    // A device name in broken UTF-8 is dropped rather than failing the request, unlike the name in
    // read_name_body.
    read.device = valid_utf8(read.device) ? first_chars(trimmed(read.device), kDeviceChars) : "";
    return {std::move(read), {}};
}

RequestRead<std::string> read_name_body(std::string_view body) {
    auto object = json_object_body(body);
    // Tested here instead of through string_field, which would make a missing name look like an
    // empty one.
    if (!object || !object->contains("name") || !(*object)["name"].is_string()) return {std::nullopt, "bad_request"};
    std::string name = (*object)["name"].get<std::string>();
    if (!valid_utf8(name)) return {std::nullopt, "bad_request"};
    if (has_control_characters(name)) return {std::nullopt, "control_characters"};
    return {first_chars(trimmed(name), kNameChars), {}};
}

}  // namespace quom::service
