/*
 * Serves the interface files and the icon from the resource compiled into the program; both go
 * through lookup(), which registers that resource on first use.
 */
#include "bundle.hpp"

#include <gio/gio.h>

#include <string>

extern "C" GResource* quom_bundle_get_resource(void);
extern "C" void quom_bundle_register_resource(void);

namespace quom::shell {

namespace {

constexpr std::string_view kResourceRoot = "/com/tarnbridge/quom";

GResource* bundle_resource() {
    // The resource exists once it has been registered; once is enough.
    static GResource* resource = [] {
        quom_bundle_register_resource();
        return quom_bundle_get_resource();
    }();
    return resource;
}

BytesPtr lookup(const std::string& resource_path) {
    GResource* resource = bundle_resource();
    if (resource == nullptr) return nullptr;
    // The lookup hands over a reference, which BytesPtr releases; a missing entry gives null and
    // the error detail is dropped.
    return BytesPtr(g_resource_lookup_data(resource, resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

}  // namespace

BytesPtr bundle_file(std::string_view url_path) {
    if (url_path.empty() || url_path == "/") url_path = "/index.html";
    if (!url_path.starts_with('/')) return nullptr;
    return lookup(std::string(kResourceRoot) + "/ui" + std::string(url_path));
}

GdkPixbuf* load_app_icon(int size) {
    BytesPtr svg = lookup(std::string(kResourceRoot) + "/icons/quom.svg");
    if (!svg) return nullptr;
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(svg.get());
    // TRUE keeps the proportions, so an image that is not square fills `size` in one direction
    // only. The caller owns the returned reference.
    return gdk_pixbuf_new_from_stream_at_scale(stream, size, size, TRUE, nullptr, nullptr);
}

}  // namespace quom::shell
