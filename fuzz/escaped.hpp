#pragma once

// Every byte of a text as a %XX escape, for fuzzers that check a decoder against it.

#include <string>
#include <string_view>

namespace quom::fuzz {

inline std::string escaped_whole(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += '%';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace quom::fuzz
