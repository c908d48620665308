#pragma once

// Shows a file or folder selected in the desktop's file manager through
// org.freedesktop.FileManager1; where no file manager answers, opens the folder that
// contains it with the desktop's default app for folders; where nothing opens that
// either, tells the folder to look in to whoever asked to be told. Never waits, never
// fails. Any thread may call; the work, and the telling, run on the default main
// context's thread.

#include "glib_handles.hpp"
#include "quom/platform.hpp"

#include <filesystem>
#include <functional>

namespace quom::linux_platform {

class DBusFileManager final : public FileManager {
public:
    // The folder the user can find the item in: the item itself for a folder, else the
    // folder that contains it.
    using NotShownCallback = std::function<void(const std::filesystem::path& folder)>;

    // `session_bus` may be null: then every reveal opens the containing folder.
    explicit DBusFileManager(GDBusConnection* session_bus, NotShownCallback on_not_shown = {});

    void reveal(const std::filesystem::path& path) override;

private:
    GObjectPtr<GDBusConnection> bus_;
    NotShownCallback on_not_shown_;
};

// The folder to open when no file manager can select the item: the one that contains it
// (for a folder, its parent).
std::filesystem::path containing_folder(const std::filesystem::path& path);

}  // namespace quom::linux_platform
