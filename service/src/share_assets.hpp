#pragma once

// The files share pages load (script, style sheet, icon, web fonts), each at a path that names
// its content, so browsers may keep them for good: a new build serves new paths.

#include <string>
#include <string_view>

namespace quom::service {

struct StaticFile {
    std::string path;  // "/static/share.0123456789ab.js"
    std::string content_type;
    std::string bytes;
};

// The file served at `path`, or none. Call secrets_init() before the first use.
const StaticFile* find_static_file(std::string_view path);
// The path of a compiled-in file by its name ("share.js", "dm-sans-400.woff2").
std::string static_path(std::string_view name);

// The route pattern of these files for the HTTP library.
inline constexpr const char* kStaticFilePattern = R"(/static/[0-9a-z-]+\.[0-9a-f]{12}\.(js|css|svg|woff2))";

}  // namespace quom::service
