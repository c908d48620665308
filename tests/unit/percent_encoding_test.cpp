/*
 * Runs each text through the strict and the lenient decoder and compares both results. The two
 * agree when every percent sign starts an escape of two hex digits; otherwise the strict one
 * refuses the whole text, while the lenient one keeps the bad percent sign as it stands and goes
 * on.
 */
#include "quom/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quom {
namespace {

using namespace std::string_literals;

struct DecodeCase {
    std::string name;
    std::string text;
    // nullopt is not the same as an empty string, which is the proper result for an empty text.
    std::optional<std::string> strict;  // nullopt: refused
    std::string lenient;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class PercentDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecoding, DecodesEscapesAndTreatsBadOnesByMode) {
    const auto& c = GetParam();
    EXPECT_EQ(percent_decoded(c.text), c.strict);
    EXPECT_EQ(percent_decoded_leniently(c.text), c.lenient);
}

// %2541 gives %41 and not A, since decoded output is not scanned again. In %%41 the first sign
// begins no valid escape and is kept, so the second can still start %41, giving %A. The last
// argument puts the case name into the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PercentDecoding,
                         testing::Values(DecodeCase{"Empty", "", "", ""},
                                         DecodeCase{"PlainKept", "clip-1.mp3", "clip-1.mp3", "clip-1.mp3"},
                                         DecodeCase{"Space", "a%20b", "a b", "a b"},
                                         DecodeCase{"EitherCase", "%2f%2F%c3%A9", "//\xC3\xA9", "//\xC3\xA9"},
                                         DecodeCase{"PlusStaysPlus", "a+b%2B", "a+b+", "a+b+"},
                                         DecodeCase{"EscapedPercentDecodedOnce", "%2541", "%41", "%41"},
                                         DecodeCase{"NulDecoded", "a%00b", "a\0b"s, "a\0b"s},
                                         DecodeCase{"HighByte", "%FF", "\xFF", "\xFF"},
                                         DecodeCase{"NotHex", "%zz", std::nullopt, "%zz"},
                                         DecodeCase{"HalfHex", "%4g.mp3", std::nullopt, "%4g.mp3"},
                                         DecodeCase{"CutOffEscape", "a%4", std::nullopt, "a%4"},
                                         DecodeCase{"LonePercentAtEnd", "100%", std::nullopt, "100%"},
                                         DecodeCase{"PercentBeforeEscape", "%%41", std::nullopt, "%A"},
                                         DecodeCase{"SignNotADigit", "%+1", std::nullopt, "%+1"}),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace quom
