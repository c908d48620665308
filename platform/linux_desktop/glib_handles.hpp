/*
 * Gives GLib values std::unique_ptr ownership: each deleter struct calls the release function for
 * its kind of value, and the aliases pair the two.
 */
#pragma once

// Owning pointers for the GLib and GIO values this library keeps or passes around.

#include <gio/gio.h>
#include <glib.h>

#include <memory>

namespace quom::linux_platform {

// Drops one reference, so the pointer must be given one it owns; a borrowed object needs
// g_object_ref first.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GDBusNodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

}  // namespace quom::linux_platform
