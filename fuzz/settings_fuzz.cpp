// Any text read as settings.json gives a complete record that writes and reads back unchanged.
#include "quom/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    quom::Settings settings = quom::parse_settings_text(text);
    std::string written = quom::settings_file_text(settings);
    if (!(quom::parse_settings_text(written) == settings)) std::abort();
    return 0;
}
