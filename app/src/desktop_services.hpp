#pragma once

// The desktop's services that the core and the shell use: global shortcuts, the
// clipboard, the file manager, the URL opener and the tray. Each operating system has
// one file that makes them (on Linux platform/linux/shell/desktop_services.cpp), beside
// the one that makes the system's side of the platform (system_platform.hpp).

#include "quom/platform.hpp"
#include "quom/result.hpp"
#include "tray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace quom::shell {

// Delivered on the main thread for every press and release of a registered shortcut.
using HotkeyCallback = std::function<void(uint32_t shortcut_id, KeyState state)>;
// Delivered on the main thread when the desktop refuses registered shortcuts after the fact.
using HotkeysRefusedCallback = std::function<void(const std::set<uint32_t>& shortcut_ids, const std::string& reason)>;

struct DesktopServices {
    std::unique_ptr<ShortcutService> shortcuts;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<FileManager> file_manager;
    std::unique_ptr<UrlOpener> url_opener;
    // Creates the tray icon (start-up step 9); an error stops start-up.
    std::function<Result<std::unique_ptr<Tray>>(const TrayConfig& config)> make_tray;
};

// Delivered on the main thread when no file manager showed a revealed item: the folder to look in.
using FolderNotShownCallback = std::function<void(const std::filesystem::path& folder)>;

// Called on the main thread after GTK is initialised. On a Wayland session the shortcuts
// go through the desktop's portal, elsewhere through the X server.
DesktopServices make_desktop_services(HotkeyCallback on_hotkey, HotkeysRefusedCallback on_refused,
                                      FolderNotShownCallback on_folder_not_shown);

}  // namespace quom::shell
