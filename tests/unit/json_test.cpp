/*
 * Checks three JSON helpers against tables of inputs: strict parsing of one whole document, the
 * text printed for a float, and reading a uint32_t out of a parsed value. The rows run in loops
 * with EXPECT_EQ, so a failing row does not hide those after it.
 */
#include "quom/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quom {
namespace {

TEST(ParseJsonStrict, AcceptsOneDocumentAndNothingElse) {
    struct Case {
        // A std::string, since the NUL row needs its length: 7 bytes of object, 1 NUL and 7 bytes
        // of garbage make the 15 given there.
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {R"({"a":1})", true},
        {" \n\t{\"a\":[1,{\"b\":2}]}\r\n ", true},
        {R"({"a":{"b":1},"c":{"b":2}})", true},       // the same key in different objects
        {R"({"a":1,"a":1})", false},                  // repeated at the top
        {R"({"a":{"b":1,"b":2}})", false},            // repeated deep inside
        {R"({"a":[{"x":1},{"x":2,"x":3}]})", false},  // repeated inside an array element
        {R"({"a":1} {"a":2})", false},                // a second document
        {R"({"a":1},)", false},
        {std::string("{\"a\":1}\0garbage", 15), false},  // a NUL byte hides trailing text
        {"\xEF\xBB\xBF{\"a\":1}", false},                // byte order mark
        {"", false},
        {"{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).has_value(), c.readable) << c.text;
}

TEST(F32Json, PrintsTheShortestFormOfTheFloat) {
    struct Case {
        float value;
        const char* text;
    };
    // A third needs eight digits to read back as the same float. JSON has no number for NaN or
    // infinity, hence null.
    const Case cases[] = {
        {30.0F, "30.0"},
        {12.3F, "12.3"},
        {0.0F, "0.0"},
        {0.31F, "0.31"},
        {119.98F, "119.98"},
        {1.0F / 3.0F, "0.33333334"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_compact_text(f32_json(c.value)), c.text);
}

TEST(JsonU32, OnlyUnsignedIntegersInRange) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    // 4294967295 is 2^32 - 1, the largest value that fits. 30.0 and 1e2 are refused for how they
    // are written, though both are whole numbers.
    const Case cases[] = {
        {"0", 0U},
        {"30", 30U},
        {"4294967295", 4294967295U},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"30.0", std::nullopt},
        {"1e2", std::nullopt},
        {"\"30\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(json_u32(Json::parse(c.text)), c.value) << c.text;
}

}  // namespace
}  // namespace quom
