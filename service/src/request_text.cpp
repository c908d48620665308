/*
 * Checks and trims text taken from requests. The functions keep no state and report bad input
 * through their return value.
 */
#include "request_text.hpp"

#include "quom/text.hpp"

namespace quom::service {

// The digit limit is the only guard against overflow: every 18-digit number fits in int64_t, so
// callers must not allow more than 18. Leading zeros count as digits, and 007 reads as 7.
std::optional<int64_t> whole_number(std::string_view text, size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool has_control_characters(std::string_view text) {
    for (char c : text) {
        // Where char is signed, the bytes of non-ASCII characters are negative and would pass for
        // controls without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

std::string trimmed(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Relies on the repair leaving valid text unchanged.
bool valid_utf8(std::string_view text) { return utf8_repaired(text) == text; }

std::string first_chars(const std::string& text, size_t count) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others are counted. For
        // "né!" and a count of 2, the cut comes at byte 3, after both bytes of é.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == count) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

bool valid_email(const std::string& email) {
    if (email.size() > 254) return false;
    auto at = email.find('@');
    // The position of the @ is also the length of the local part, so this limits it to 1 to 64
    // bytes.
    if (at == std::string::npos || at == 0 || at > 64 || email.find('@', at + 1) != std::string::npos) return false;
    for (size_t i = 0; i < at; ++i) {
        unsigned char c = static_cast<unsigned char>(email[i]);
        if (c <= ' ' || c == 0x7F || c == '"' || c == '(' || c == ')' || c == ',' || c == ':' || c == ';' || c == '<' ||
            c == '>' || c == '[' || c == ']' || c == '\\')
            return false;
    }
    std::string_view domain = std::string_view(email).substr(at + 1);
    if (domain.find('.') == std::string_view::npos) return false;
    size_t label_start = 0;
    // Runs one step past the end so that the last label gets the same check as those before a dot.
    // A doubled or trailing dot leaves an empty label and fails.
    for (size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || domain[i] == '.') {
            auto label = domain.substr(label_start, i - label_start);
            if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
            label_start = i + 1;
            continue;
        }
        char c = domain[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

}  // namespace quom::service
