#include "main_loop.hpp"

#include "glib_handles.hpp"

namespace quom::linux_platform {

void post_to_main_loop(std::function<void()> task) {
    auto* owned = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "quom-main-loop-task");
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attached to the default context explicitly: g_main_context_invoke would run the task
    // on the calling thread whenever the main loop is not running at that moment.
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

std::string file_uri(const std::string& path) {
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : std::string();
}

}  // namespace quom::linux_platform
