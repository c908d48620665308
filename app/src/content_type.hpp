#pragma once

#include <string_view>

namespace quom::shell {

// The Content-Type for a file by its extension (case-insensitive); unknown types are
// application/octet-stream.
std::string_view content_type_for(std::string_view file_name);

}  // namespace quom::shell
