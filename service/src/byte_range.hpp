#pragma once

// The Range request header (HTTP semantics, byte ranges) read against a stored file of a
// known size. A pure function of its two inputs, so it can be fuzzed on its own.

#include <cstdint>
#include <string_view>

namespace quom::service {

struct RangeAnswer {
    enum class Kind {
        Whole,          // 200 with the whole file: no range asked for, or the header is ignored
        Part,           // 206 with bytes first..last (both inside the file)
        Unsatisfiable,  // 416 with "Content-Range: bytes */SIZE"
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t last = 0;
};

// Reads one Range header value for a file of `size` bytes:
// - "bytes=A-B" is bytes A to B, B clamped to the last byte; "bytes=A-" runs to the end;
//   "bytes=-N" is the last N bytes (the whole file when it is shorter);
// - a range that starts at or past the end, and "bytes=-0", cannot be satisfied;
// - a header that does not parse, names another unit, or has B < A is ignored (the whole
//   file), as is a list of more than one range: the Service answers only single ranges,
//   which is all a media player asks for, and never builds multipart replies.
RangeAnswer answer_range(std::string_view header, uint64_t size);

}  // namespace quom::service
