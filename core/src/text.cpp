/*
 * Repairs and tidies UTF-8 by way of ICU's UTF-16 strings, while counting and ASCII case folding
 * work on the bytes directly.
 */
#include "quom/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quom {

std::string utf8_repaired(std::string_view bytes) {
    // ICU replaces each ill-formed sequence with U+FFFD.
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string collapse_white_space(std::string_view text, size_t max_chars) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out;
    // Counts code points rather than UTF-16 units, written spaces included, so an emoji stored as
    // a surrogate pair uses up one of max_chars.
    size_t kept = 0;
    bool pending_space = false;
    for (int32_t i = 0; i < unicode.length() && kept < max_chars;) {
        UChar32 c = unicode.char32At(i);
        i = unicode.moveIndex32(i, 1);
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            // White space is only remembered here and written as one space before the next other
            // character, so leading and trailing runs vanish: "  a  b " becomes "a b".
            pending_space = !out.isEmpty();
            continue;
        }
        if (pending_space) {
            out.append(static_cast<UChar32>(' '));
            pending_space = false;
            if (++kept == max_chars) break;
        }
        out.append(c);
        ++kept;
    }
    std::string result;
    out.toUTF8String(result);
    return result;
}

size_t char_count(std::string_view utf8) {
    size_t count = 0;
    for (unsigned char byte : utf8) {
        // Continuation bytes have the form 10xxxxxx, so only the byte that starts a code point
        // counts: C3 A9 gives 1.
        if ((byte & 0xC0) != 0x80) ++count;
    }
    return count;
}

static char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

}  // namespace quom
