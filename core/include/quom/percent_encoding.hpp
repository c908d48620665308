#pragma once

// Percent-decoding ("%" and two hex digits, either case, stand for one byte), as URL
// paths and request headers carry text. "+" is an ordinary character here (these are not
// form fields), and "%00" decodes to a NUL byte: each caller decides whether the text it
// reads may hold one.

#include <optional>
#include <string>
#include <string_view>

namespace quom {

// Every "%" must start an escape: nullopt for "%zz", a cut-off "%4" or a lone "%".
std::optional<std::string> percent_decoded(std::string_view text);

// Escapes are decoded; a "%" that starts none stays as it is ("100%" is "100%").
std::string percent_decoded_leniently(std::string_view text);

}  // namespace quom
