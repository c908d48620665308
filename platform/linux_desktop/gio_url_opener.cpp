#include "gio_url_opener.hpp"

#include "glib_handles.hpp"

#include <string>

namespace quom::linux_platform {

void GioUrlOpener::open(std::string_view url) {
    const std::string text(url);
    GError* raw_error = nullptr;
    g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error);
    // Not checked: the page cannot do anything about a missing browser.
    GErrorPtr error(raw_error);
}

}  // namespace quom::linux_platform
