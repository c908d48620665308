#include "dbus_file_manager.hpp"

#include "main_loop.hpp"

#include <memory>
#include <string>

namespace quom::linux_platform {
namespace {

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
    std::filesystem::path item = path.lexically_normal();
    // "/clips/c1/" names the folder c1.
    if (!item.has_filename() && item != item.root_path()) item = item.parent_path();
    return item;
}

void open_folder(const std::string& folder_uri) {
    if (folder_uri.empty()) return;
    GError* raw_error = nullptr;
    g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &raw_error);
    // Not reported: reveal never fails.
    GErrorPtr error(raw_error);
}

// `data` is the URI of the folder to open instead, owned by this handler.
void on_show_items_answer(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    GErrorPtr error(raw_error);
    if (!reply) open_folder(*folder_uri);
}

}  // namespace

std::filesystem::path containing_folder(const std::filesystem::path& path) {
    return without_trailing_separator(path).parent_path();
}

DBusFileManager::DBusFileManager(GDBusConnection* session_bus)
    : bus_(session_bus ? G_DBUS_CONNECTION(g_object_ref(session_bus)) : nullptr) {}

void DBusFileManager::reveal(const std::filesystem::path& path) {
    const std::filesystem::path item = without_trailing_separator(std::filesystem::absolute(path));
    std::string item_uri = file_uri(item.string());
    std::string folder_uri = file_uri(containing_folder(item).string());
    GDBusConnection* bus = bus_ ? G_DBUS_CONNECTION(g_object_ref(bus_.get())) : nullptr;

    // Reply handlers run on the main context of the thread that makes the call: make it
    // from the main loop, which is always running.
    post_to_main_loop([bus, item_uri = std::move(item_uri), folder_uri = std::move(folder_uri)] {
        GObjectPtr<GDBusConnection> owned_bus(bus);
        if (!owned_bus || item_uri.empty()) {
            open_folder(folder_uri);
            return;
        }
        const gchar* uris[] = {item_uri.c_str(), nullptr};
        // A file manager that is not running yet may be started by the bus to answer.
        g_dbus_connection_call(owned_bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items_answer, new std::string(folder_uri));
    });
}

}  // namespace quom::linux_platform
