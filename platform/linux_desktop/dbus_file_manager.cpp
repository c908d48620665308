#include "dbus_file_manager.hpp"

#include "main_loop.hpp"

#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace quom::linux_platform {
namespace {

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
    std::filesystem::path item = path.lexically_normal();
    // "/clips/c1/" names the folder c1.
    if (!item.has_filename() && item != item.root_path()) item = item.parent_path();
    return item;
}

// One reveal on its way: what to open when no file manager answers, and what to tell
// when nothing opens that either.
struct Fallback {
    std::string folder_uri;              // the containing folder
    std::filesystem::path shown_folder;  // where the user finds the item
    DBusFileManager::NotShownCallback on_not_shown;
};

void open_folder(const Fallback& fallback) {
    GError* raw_error = nullptr;
    const bool opened = !fallback.folder_uri.empty() &&
                        g_app_info_launch_default_for_uri(fallback.folder_uri.c_str(), nullptr, &raw_error);
    GErrorPtr error(raw_error);
    // Not reported as a failure (reveal never fails): the user is told where to look.
    if (!opened && fallback.on_not_shown) fallback.on_not_shown(fallback.shown_folder);
}

// `data` is the Fallback of this reveal, owned by this handler.
void on_show_items_answer(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fallback> fallback(static_cast<Fallback*>(data));
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    GErrorPtr error(raw_error);
    if (!reply) open_folder(*fallback);
}

}  // namespace

std::filesystem::path containing_folder(const std::filesystem::path& path) {
    return without_trailing_separator(path).parent_path();
}

DBusFileManager::DBusFileManager(GDBusConnection* session_bus, NotShownCallback on_not_shown)
    : bus_(session_bus ? G_DBUS_CONNECTION(g_object_ref(session_bus)) : nullptr),
      on_not_shown_(std::move(on_not_shown)) {}

void DBusFileManager::reveal(const std::filesystem::path& path) {
    const std::filesystem::path item = without_trailing_separator(std::filesystem::absolute(path));
    std::string item_uri = file_uri(item.string());
    std::error_code ignored;
    auto fallback = std::make_unique<Fallback>(
        Fallback{file_uri(containing_folder(item).string()),
                 std::filesystem::is_directory(item, ignored) ? item : containing_folder(item), on_not_shown_});
    GDBusConnection* bus = bus_ ? G_DBUS_CONNECTION(g_object_ref(bus_.get())) : nullptr;

    // Reply handlers run on the main context of the thread that makes the call: make it
    // from the main loop, which is always running.
    post_to_main_loop([bus, item_uri = std::move(item_uri), fallback = std::shared_ptr<Fallback>(std::move(fallback))] {
        GObjectPtr<GDBusConnection> owned_bus(bus);
        if (!owned_bus || item_uri.empty()) {
            open_folder(*fallback);
            return;
        }
        const gchar* uris[] = {item_uri.c_str(), nullptr};
        // A file manager that is not running yet may be started by the bus to answer.
        g_dbus_connection_call(owned_bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items_answer, new Fallback(*fallback));
    });
}

}  // namespace quom::linux_platform
