/*
 * Builds a table of the static files once, on the first lookup, and finds entries by served path
 * or by plain name. Each path carries the start of a hash of the file's final bytes. The table is
 * in the order of kNames and does not change once built, so the pointers handed out stay valid
 * until the process ends.
 */
#include "share_assets.hpp"

#include "embedded_files.hpp"
#include "secrets.hpp"

#include <vector>

namespace quom::service {
namespace {

struct Kind {
    std::string_view extension;
    std::string_view content_type;
};
constexpr Kind kKinds[] = {
    {".woff2", "font/woff2"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
};

// Fonts first: the style sheet names them by their paths.
constexpr std::string_view kNames[] = {"barlow-condensed-600.woff2",
                                       "barlow-condensed-700.woff2",
                                       "dm-sans-400.woff2",
                                       "ibm-plex-mono-500.woff2",
                                       "quom.svg",
                                       "share.js",
                                       "share.css"};

const std::vector<StaticFile>& files() {
    static const std::vector<StaticFile> all = [] {
        std::vector<StaticFile> made;
        for (std::string_view name : kNames) {
            std::string bytes(embedded_file(name));
            // Each name must end in an extension from kKinds, as this pointer is read right after
            // the loop.
            const Kind* kind = nullptr;
            for (const Kind& k : kKinds)
                if (name.ends_with(k.extension)) kind = &k;
            const std::string stem(name.substr(0, name.size() - kind->extension.size()));
            // "{{dm-sans-400.woff2}}" in the style sheet becomes that font's path.
            for (size_t i = 0; i < made.size(); ++i) {
                const std::string slot = "{{" + std::string(kNames[i]) + "}}";
                for (size_t at = bytes.find(slot); at != std::string::npos; at = bytes.find(slot, at))
                    bytes.replace(at, slot.size(), made[i].path);
            }
            // Hashing after the slots are filled means a changed font also gives the style sheet a
            // new path.
            const std::string path =
                "/static/" + stem + "." + hash_hex(bytes).substr(0, 12) + std::string(kind->extension);
            made.push_back(StaticFile{path, std::string(kind->content_type), std::move(bytes)});
        }
        return made;
    }();
    return all;
}

}  // namespace

const StaticFile* find_static_file(std::string_view path) {
    for (const auto& file : files())
        if (file.path == path) return &file;
    return nullptr;
}

std::string static_path(std::string_view name) {
    // One entry is made per name, so a position in kNames is the same position in files().
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (kNames[i] == name) return files()[i].path;
    return {};
}

}  // namespace quom::service
