#pragma once

#include <string_view>

namespace quom {

// The few user-facing words that name the operating system. One table per platform,
// picked by the build, so every other text stays the same everywhere.
struct PlatformWords {
    std::string_view cannot_listen_suffix;   // after a key string the desktop cannot grab
    std::string_view default_microphone;     // the microphone list's default entry
    std::string_view super_key_cap;          // the key cap of the Super/Windows modifier
    std::string_view device_name;            // how this install names itself to the Service
};

const PlatformWords& platform_words();

}  // namespace quom
