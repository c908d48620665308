#pragma once

#include <string_view>

namespace quom {

// The few user-facing words that name the operating system. One table per platform,
// picked by the build, so every other text stays the same everywhere.
struct PlatformWords {
    std::string_view cannot_listen_suffix;  // after a key string the desktop cannot grab
};

const PlatformWords& platform_words();

}  // namespace quom
