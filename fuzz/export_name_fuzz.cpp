// Any header bytes give an export name that stays one plain file name inside `exports`.
#include "quom/clip.hpp"
#include "quom/exports.hpp"
#include "quom/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string decoded = quom::header_text(raw);
    std::string name = quom::clean_export_name(decoded);
    // The empty test comes first because front() needs at least one character.
    if (name.empty() || name == "." || name == ".." || name.front() == '.') std::abort();
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    if (quom::char_count(name) > 100) std::abort();
    if (quom::utf8_repaired(name) != name) std::abort();
    // The folder is asked for with the decoded text, not the cleaned name, so clip_folder must
    // itself refuse text such as a/b that would lead deeper than one level below /clips.
    auto folder = quom::clip_folder("/clips", decoded);
    if (folder && folder->parent_path() != "/clips") std::abort();
    return 0;
}
