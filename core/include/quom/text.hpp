#pragma once

#include <string>
#include <string_view>

namespace quom {

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string utf8_repaired(std::string_view bytes);

// Splits at every run of Unicode white space, drops empty pieces, joins with single
// spaces and keeps the first `max_chars` characters (characters, not bytes).
std::string collapse_white_space(std::string_view text, size_t max_chars);

// Number of Unicode characters (code points) in valid UTF-8.
size_t char_count(std::string_view utf8);

bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

}  // namespace quom
