/*
 * Reads typed fields out of one JSON object and keeps the first error for the whole record.
 * Callers read one field after another without checking in between: once an error is stored, find
 * answers null for later keys, so the remaining reads leave their targets alone and one look at
 * failed() at the end is enough. An absent key is an error only for required_text; elsewhere the
 * target keeps the value it came with.
 */
#include "quom/json_reader.hpp"

#include <utility>

namespace quom {

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return Error{"expected a string"};
    return value.get<std::string>();
}

Result<bool> read_boolean(const Json& value) {
    if (!value.is_boolean()) return Error{"expected a boolean"};
    return value.get<bool>();
}

// Refuses instead of wrapping or rounding: 4294967296, -1 and 1.0 are all errors.
Result<uint32_t> read_u32(const Json& value) {
    auto number = json_u32(value);
    if (!number) return Error{"expected an unsigned 32-bit integer"};
    return *number;
}

std::string invalid_type_text(std::string_view key, std::string_view reason) {
    return std::string("invalid type for `").append(key).append("`: ").append(reason);
}

const Json* RecordReader::find(std::string_view key) const {
    if (failed()) return nullptr;
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
}

// The value is converted before the target is touched, so a wrong type leaves the old value in
// place. A key present with JSON null counts as a wrong type, not as absent.
template <class T>
void RecordReader::read(std::string_view key, T& target, Result<T> (*convert)(const Json&)) {
    const Json* value = find(key);
    if (value == nullptr) return;
    auto converted = convert(*value);
    if (!converted) return fail(invalid_type_text(key, converted.error()));
    target = std::move(converted).value();
}

void RecordReader::text(std::string_view key, std::string& target) { read(key, target, read_text); }

void RecordReader::boolean(std::string_view key, bool& target) { read(key, target, read_boolean); }

void RecordReader::u32(std::string_view key, uint32_t& target) { read(key, target, read_u32); }

void RecordReader::required_text(std::string_view key, std::string& target) {
    if (failed()) return;
    if (find(key) == nullptr) return fail(std::string("missing field `").append(key).append("`"));
    text(key, target);
}

// Null stands for an absent key, a wrong type or an earlier failure; failed() separates the first
// from the others.
const Json* RecordReader::array(std::string_view key) {
    const Json* value = find(key);
    if (value == nullptr) return nullptr;
    if (!value->is_array()) {
        fail(invalid_type_text(key, "expected an array"));
        return nullptr;
    }
    return value;
}

void RecordReader::fail(std::string text) {
    if (!failed()) error_ = std::move(text);
}

}  // namespace quom
