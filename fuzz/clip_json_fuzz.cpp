// Any text read as clip.json either is no clip or a record that writes and reads back unchanged.
#include "quom/clip.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto clip = quom::parse_clip_text(text);
    if (!clip) return 0;
    auto again = quom::parse_clip_text(quom::clip_file_text(*clip));
    if (!again) std::abort();
    if (again->id != clip->id || again->title != clip->title || again->seconds != clip->seconds ||
        again->app != clip->app || again->starred != clip->starred || again->peaks_voice != clip->peaks_voice ||
        again->peaks_mic != clip->peaks_mic || again->url != clip->url || again->created_at != clip->created_at) {
        std::abort();
    }
    (void)quom::to_compact_text(quom::clip_to_json(*clip));
    return 0;
}
