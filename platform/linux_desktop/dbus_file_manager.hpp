#pragma once

// Shows a file or folder selected in the desktop's file manager through
// org.freedesktop.FileManager1; where no file manager answers, opens the folder that
// contains it with the desktop's default app for folders. Never waits, never fails.
// Any thread may call; the work runs on the default main context's thread.

#include "glib_handles.hpp"
#include "quom/platform.hpp"

namespace quom::linux_platform {

class DBusFileManager final : public FileManager {
public:
    // `session_bus` may be null: then every reveal opens the containing folder.
    explicit DBusFileManager(GDBusConnection* session_bus);

    void reveal(const std::filesystem::path& path) override;

private:
    GObjectPtr<GDBusConnection> bus_;
};

// The folder to open when no file manager can select the item: the one that contains it
// (for a folder, its parent).
std::filesystem::path containing_folder(const std::filesystem::path& path);

}  // namespace quom::linux_platform
