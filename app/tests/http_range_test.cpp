/*
 * Checks how a Range header and a file size become an answer: the whole file, one part given by
 * its first byte and length, or a range that cannot be met. A table covers a file of 1000 bytes,
 * and a second test an empty one.
 */
#include "http_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quom::shell {
namespace {

using Kind = RangeAnswer::Kind;

TEST(AnswerRange, ReadsTheFormsAudioElementsSend) {
    struct Case {
        std::optional<std::string> header;
        Kind kind;
        uint64_t first;
        uint64_t length;
    };
    constexpr uint64_t kSize = 1000;
    // Both ends of a range count, so 0-99 is 100 bytes. A suffix counts from the end: -100 starts
    // at 1000 - 100 = 900.
    const Case cases[] = {
        {std::nullopt, Kind::Whole, 0, 0},
        {"bytes=0-", Kind::Partial, 0, 1000},
        {"bytes=0-99", Kind::Partial, 0, 100},
        {"bytes=500-", Kind::Partial, 500, 500},
        {"bytes=990-2000", Kind::Partial, 990, 10},  // the end is clamped to the file
        {"bytes=-100", Kind::Partial, 900, 100},
        {"bytes=-5000", Kind::Partial, 0, 1000},
        {"bytes=999-999", Kind::Partial, 999, 1},
        {"bytes=1000-", Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", Kind::Unsatisfiable, 0, 0},
        {"bytes=0-1,5-9", Kind::Whole, 0, 0},  // several ranges: the whole file
        {"bytes=9-1", Kind::Whole, 0, 0},      // malformed: the whole file
        {"items=0-1", Kind::Whole, 0, 0},
        {"bytes=a-b", Kind::Whole, 0, 0},
    };
    for (const Case& c : cases) {
        const RangeAnswer answer = answer_range(c.header, kSize);
        const std::string label = c.header.value_or("(none)");
        EXPECT_EQ(answer.kind, c.kind) << label;
        // The other kinds carry no range to compare; their zeros are fillers.
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(answer.first, c.first) << label;
            EXPECT_EQ(answer.length, c.length) << label;
        }
    }
}

TEST(AnswerRange, AnEmptyFileHasNoBytesToGive) {
    EXPECT_EQ(answer_range("bytes=0-", 0).kind, Kind::Unsatisfiable);
    // Without a header even an empty file is given whole.
    EXPECT_EQ(answer_range(std::nullopt, 0).kind, Kind::Whole);
}

}  // namespace
}  // namespace quom::shell
