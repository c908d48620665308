#pragma once

// Typed reads of JSON values, shared by the settings record, the clip records and the
// commands' arguments, so a value of the wrong type is described the same way everywhere.

#include "quom/json.hpp"
#include "quom/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quom {

// The value as the type asked for, or "expected a string" / "expected a boolean" /
// "expected an unsigned 32-bit integer".
Result<std::string> read_text(const Json& value);
Result<bool> read_boolean(const Json& value);
Result<uint32_t> read_u32(const Json& value);

// "invalid type for `KEY`: expected …", the record readers' wording.
std::string invalid_type_text(std::string_view key, std::string_view reason);

// Reads the fields of one JSON object into a record; the first failure is kept and
// every later read does nothing.
class RecordReader {
public:
    explicit RecordReader(const Json& object) : object_(object) {}

    // Absent keeps the default already in `target`; present with the wrong type fails.
    void text(std::string_view key, std::string& target);
    void boolean(std::string_view key, bool& target);
    void u32(std::string_view key, uint32_t& target);

    // A field the record cannot do without: absent fails too.
    void required_text(std::string_view key, std::string& target);

    // The array value of `key`, or nullptr when absent or already failed.
    const Json* array(std::string_view key);

    bool failed() const { return error_.has_value(); }
    const std::string& error() const { return *error_; }
    Error pass_error() const { return Error{*error_}; }
    void fail(std::string text);

private:
    const Json* find(std::string_view key) const;
    template <class T>
    void read(std::string_view key, T& target, Result<T> (*convert)(const Json&));

    const Json& object_;
    std::optional<std::string> error_;
};

}  // namespace quom
