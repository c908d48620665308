/*
 * Picks the Content-Type for a file from its extension alone; the contents are never looked at,
 * and whatever the table lacks is served as plain bytes.
 */
#include "content_type.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace quom::shell {

std::string_view content_type_for(std::string_view file_name) {
    // The size must equal the number of entries: a larger one would leave empty pairs at the end,
    // and a name ending in a dot would match them and get an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes = {{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"wasm", "application/wasm"},
    }};
    const size_t slash = file_name.find_last_of('/');
    // The folders go first, so a dot in one is not taken for an extension: "/v1.2/readme" has
    // none.
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    const size_t dot = file_name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(file_name.substr(dot + 1));
    // "Cover.final.PNG" is looked up as "png". The cast matters because tolower is undefined for
    // negative char values, which non-ASCII bytes can be.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, type] : kTypes) {
        if (known == extension) return type;
    }
    return "application/octet-stream";
}

}  // namespace quom::shell
