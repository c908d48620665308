#pragma once

// The interface bundle (ui/dist) and the icon, compiled into the program as a GResource.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <memory>
#include <string_view>

namespace quom::shell {

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

// A file of the bundle by its URL path ("/index.html"; "/" is the index page); null when
// the bundle has no such file.
BytesPtr bundle_file(std::string_view url_path);

// The application's icon at `size` × `size` pixels; null when it is missing or unreadable.
GdkPixbuf* load_app_icon(int size);

}  // namespace quom::shell
