#pragma once

// Files compiled into the Service: the share page's script and style sheet, and the
// program's icon and type faces (web fonts), which the page loads and the link pictures are drawn with.

#include <string_view>

namespace quom::service {

// The bytes of the named file ("share.js", "barlow-condensed-700.woff2", …); empty for
// a name that is not compiled in.
std::string_view embedded_file(std::string_view name);

}  // namespace quom::service
