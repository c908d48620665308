#include "desktop_services.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace quom::shell {

namespace {

// Stand-ins for a build without the desktop platform library: each says honestly that
// the desktop service is missing rather than pretending to work.

class UnavailableShortcuts final : public ShortcutService {
public:
    // Every key string reads as one this desktop cannot listen for; `quom clip` remains.
    std::optional<uint32_t> parse(std::string_view) override { return std::nullopt; }
    bool register_shortcut(uint32_t) override { return false; }
    void unregister_all() override {}
};

class UnavailableClipboard final : public Clipboard {
public:
    Result<void> put_file(const std::filesystem::path&) override {
        return Error{"Copying files to the clipboard is not available in this build of QUOM"};
    }
};

// Hands a URI to the desktop's default handler, as one argument, never through a shell.
void launch_default(const std::string& uri) {
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

class OpenFolderFileManager final : public FileManager {
public:
    // Without a FileManager1 service the best a desktop offers is the containing folder.
    void reveal(const std::filesystem::path& path) override {
        g_autoptr(GFile) folder = g_file_new_for_path(path.parent_path().c_str());
        g_autofree char* uri = g_file_get_uri(folder);
        launch_default(uri);
    }
};

class GioUrlOpener final : public UrlOpener {
public:
    void open(std::string_view url) override { launch_default(std::string(url)); }
};

class NoTray final : public Tray {
public:
    void show() override {}
    void hide() override {}
    void set_pause_checked(bool) override {}
};

}  // namespace

DesktopServices make_desktop_services(HotkeyCallback) {
    DesktopServices services;
    services.shortcuts = std::make_unique<UnavailableShortcuts>();
    services.clipboard = std::make_unique<UnavailableClipboard>();
    services.file_manager = std::make_unique<OpenFolderFileManager>();
    services.url_opener = std::make_unique<GioUrlOpener>();
    services.make_tray = [](const TrayConfig&) -> Result<std::unique_ptr<Tray>> {
        std::fputs("quom: this build has no tray icon; use `quom show` and `quom quit`\n", stderr);
        return std::unique_ptr<Tray>(std::make_unique<NoTray>());
    };
    return services;
}

}  // namespace quom::shell
