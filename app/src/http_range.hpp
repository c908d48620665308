#pragma once

// The one form of HTTP Range request the audio elements send: a single byte range.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quom::shell {

struct RangeAnswer {
    enum class Kind {
        Whole,          // no range, or one this server ignores (several ranges, malformed)
        Partial,        // 206 with `first` and `length`
        Unsatisfiable,  // 416
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t length = 0;
};

// Reads a Range header ("bytes=0-99", "bytes=100-", "bytes=-500") against a file size.
RangeAnswer answer_range(std::optional<std::string_view> header, uint64_t size);

}  // namespace quom::shell
