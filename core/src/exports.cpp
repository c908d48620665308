/*
 * Stores exported bytes in the "exports" folder inside a clip's folder. The clip and the file name
 * arrive as percent-encoded headers; they are decoded and repaired to valid UTF-8, and the file
 * name is then reduced to characters that can neither form a path nor hide the file. The write
 * goes through a temporary file, and the final path is returned as text.
 */
#include "quom/exports.hpp"

#include "quom/clip.hpp"
#include "quom/files.hpp"
#include "quom/percent_encoding.hpp"
#include "quom/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>

namespace quom {

namespace fs = std::filesystem;

namespace {

// Counted in code points, not in bytes or UTF-16 units.
constexpr int32_t kMaxExportNameChars = 100;
constexpr std::string_view kExportsFolderName = "exports";
constexpr std::string_view kFallbackExportName = "clip";

bool is_visible_header_byte(char c) {
    // char may be signed, so bytes from 0x80 up would compare as negative without the cast.
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

// Letters and digits of any script.
bool is_alphanumeric(UChar32 c) {
    // The property covers letters but not digits, hence the category test; "½" is an other number
    // and is kept.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Slashes, backslashes, colons and control characters are all absent here, so a cleaned name is a
// single path component.
bool is_kept_in_name(UChar32 c) {
    return is_alphanumeric(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')';
}

// A name that reads as UTF-8 text on every system, whatever its narrow encoding.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace

// One byte outside the visible range discards the whole header, and the result is empty text, the
// same as for a missing header. Repair comes after decoding because escapes such as %FF can
// produce invalid UTF-8.
std::string header_text(std::optional<std::string_view> raw_header) {
    if (!raw_header || !std::all_of(raw_header->begin(), raw_header->end(), is_visible_header_byte)) return {};
    return utf8_repaired(percent_decoded_leniently(*raw_header));
}

// "a/b:c.wav" becomes "a_b_c.wav", "..x.mp3" becomes "x.mp3", and an empty name becomes "clip".
std::string clean_export_name(std::string_view decoded_name) {
    auto name =
        icu::UnicodeString::fromUTF8(icu::StringPiece(decoded_name.data(), static_cast<int32_t>(decoded_name.size())));

    icu::UnicodeString cleaned;
    // Steps by code point, so an emoji stored as two UTF-16 units turns into one underscore, not
    // two.
    for (int32_t i = 0; i < name.length(); i = name.moveIndex32(i, 1)) {
        UChar32 c = name.char32At(i);
        cleaned.append(is_kept_in_name(c) ? c : static_cast<UChar32>('_'));
    }

    int32_t start = 0;
    int32_t end = cleaned.length();
    while (start < end && u_isUWhiteSpace(cleaned.char32At(start))) start = cleaned.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(cleaned.char32At(end - 1))) end = cleaned.moveIndex32(end, -1);
    // A leading dot would hide the file, or name the folder itself ("." and "..").
    while (start < end && cleaned.charAt(start) == '.') ++start;

    icu::UnicodeString trimmed = cleaned.tempSubStringBetween(start, end);
    if (trimmed.countChar32() > kMaxExportNameChars) {
        // moveIndex32 finds the place after 100 code points, so the cut never splits a surrogate
        // pair.
        trimmed.truncate(trimmed.moveIndex32(0, kMaxExportNameChars));
    }
    // Dots and spaces alone (". ." leaves " .") name no file a user could find, or none at all
    // where the system drops trailing dots and spaces.
    bool only_dots_and_spaces = true;
    // An empty name skips the loop with the flag still true, and so takes the fallback as well.
    for (int32_t i = 0; i < trimmed.length() && only_dots_and_spaces; ++i) {
        only_dots_and_spaces = trimmed.charAt(i) == '.' || trimmed.charAt(i) == ' ';
    }
    if (only_dots_and_spaces) return std::string(kFallbackExportName);
    std::string out;
    trimmed.toUTF8String(out);
    return out;
}

Result<std::string> save_export(const fs::path& clips_folder, std::optional<std::string_view> clip_header,
                                std::optional<std::string_view> name_header, std::span<const std::byte> body) {
    // The clip is resolved first, so an unknown one fails before any folder is created.
    auto folder = clip_folder(clips_folder, header_text(clip_header));
    if (!folder) return folder.pass_error();

    fs::path exports_folder = *folder / kExportsFolderName;
    std::error_code error;
    // An existing folder is not an error here.
    fs::create_directories(exports_folder, error);
    if (error) return Error{system_error_text(error)};

    fs::path file = exports_folder / utf8_path(clean_export_name(header_text(name_header)));
    // An earlier export of the same name in this clip is replaced.
    if (auto written = write_file_atomic(file, body); !written) return written.pass_error();
    return path_text(file);
}

}  // namespace quom
