#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quom {

// Every JSON value of the system keeps its keys in the order they were written.
using Json = nlohmann::ordered_json;

// Parses one JSON document followed by nothing but white space. A key repeated
// inside any object, at any depth, makes the whole text unreadable.
std::optional<Json> parse_json_strict(std::string_view text);

// Compact form (no white space between tokens); invalid UTF-8 in strings is replaced.
std::string to_compact_text(const Json& value);

// Pretty form: two spaces per level, `"key": value`, `[]` for an empty array, no final newline.
std::string to_pretty_text(const Json& value);

// A 32-bit float as a JSON number that prints in its shortest exact form
// (30 -> 30.0, 12.3f -> 12.3); a value that is not finite becomes null.
Json f32_json(float value);

// A 32-bit unsigned integer read strictly: JSON integers only, no sign, no fraction.
std::optional<uint32_t> json_u32(const Json& value);
std::optional<uint64_t> json_u64(const Json& value);

}  // namespace quom
