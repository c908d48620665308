#pragma once

// Puts a file on the desktop clipboard the way file managers do, so that file managers
// and chat apps paste the file itself. QUOM owns the CLIPBOARD selection until something
// else is copied.
//
// GTK must be initialised. Construct on GTK's main thread: put_file called on another
// thread hands the work to that thread and waits for it, so the main loop must be running.

#include "quom/platform.hpp"

#include <string>
#include <thread>

namespace quom::linux_platform {

class GtkFileClipboard final : public Clipboard {
public:
    GtkFileClipboard();

    // Offers the file's file:// URI as x-special/gnome-copied-files, text/uri-list and
    // text/plain. Fails when the path cannot be made a URI or the clipboard cannot be taken.
    Result<void> put_file(const std::filesystem::path& path) override;
    // Offers the text as plain text (UTF8_STRING, STRING, TEXT, text/plain).
    Result<void> put_text(std::string_view text) override;

private:
    Result<void> put_file_on_main_thread(const std::filesystem::path& path);
    Result<void> put_text_on_main_thread(const std::string& text);

    std::thread::id main_thread_;
};

}  // namespace quom::linux_platform
