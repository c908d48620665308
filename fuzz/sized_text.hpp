#pragma once

// A fuzz input read as a file size and a text (a Range header): the first eight bytes,
// when there are that many, pick the size, small sizes as often as huge ones; the rest
// is the text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quom::fuzz {

struct SizedText {
    uint64_t size;
    std::string_view text;
};

inline SizedText sized_text(const uint8_t* data, size_t length, uint64_t default_size) {
    uint64_t size = default_size;
    if (length >= 8) {
        std::memcpy(&size, data, 8);
        if (size & 1) size >>= 40;
        data += 8;
        length -= 8;
    }
    return {size, std::string_view(reinterpret_cast<const char*>(data), length)};
}

}  // namespace quom::fuzz
