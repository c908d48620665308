/*
 * Takes the desktop clipboard for a file or a text. A call on the main thread does the work
 * directly; from elsewhere it is posted to the main loop and the caller waits for the result. For
 * a file, GTK keeps an OfferedFile and asks hand_out for its bytes at a paste, until forget frees
 * it.
 */
#include "gtk_file_clipboard.hpp"

#include "main_loop.hpp"

#include <gtk/gtk.h>

#include <array>
#include <future>
#include <string>

namespace quom::linux_platform {
namespace {

enum Target : guint { kGnomeCopiedFiles, kUriList, kPlainText };

// What the clipboard hands out while we own it; GTK frees it when the selection is lost.
struct OfferedFile {
    std::string uri;
};

void hand_out(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer data) {
    const std::string& uri = static_cast<OfferedFile*>(data)->uri;
    std::string text;
    switch (target) {
        case kGnomeCopiedFiles: text = "copy\n" + uri; break;
        case kUriList: text = uri + "\r\n"; break;
        default: text = uri; break;
    }
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void forget(GtkClipboard*, gpointer data) { delete static_cast<OfferedFile*>(data); }

}  // namespace

GtkFileClipboard::GtkFileClipboard() : main_thread_(std::this_thread::get_id()) {}

Result<void> GtkFileClipboard::put_file(const std::filesystem::path& path) {
    // The thread check comes first because a main thread that waited for its own loop would never
    // wake. Elsewhere, get() blocks until the task has set its result, which keeps `done` alive
    // for the reference the task holds.
    if (std::this_thread::get_id() == main_thread_) return put_file_on_main_thread(path);
    std::promise<Result<void>> done;
    auto outcome = done.get_future();
    post_to_main_loop([this, path, &done] { done.set_value(put_file_on_main_thread(path)); });
    return outcome.get();
}

Result<void> GtkFileClipboard::put_text(std::string_view text) {
    std::string copy(text);
    if (std::this_thread::get_id() == main_thread_) return put_text_on_main_thread(copy);
    std::promise<Result<void>> done;
    auto outcome = done.get_future();
    post_to_main_loop([this, &copy, &done] { done.set_value(put_text_on_main_thread(copy)); });
    return outcome.get();
}

Result<void> GtkFileClipboard::put_text_on_main_thread(const std::string& text) {
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (!clipboard) return Error{"The clipboard is not available"};
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

Result<void> GtkFileClipboard::put_file_on_main_thread(const std::filesystem::path& path) {
    std::string uri = file_uri(path.string());
    if (uri.empty()) return Error{"The path " + path.string() + " is not an absolute path"};

    static const std::array<GtkTargetEntry, 3> kTargets{{
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeCopiedFiles},
        {const_cast<gchar*>("text/uri-list"), 0, kUriList},
        {const_cast<gchar*>("text/plain"), 0, kPlainText},
    }};
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (!clipboard) return Error{"The clipboard is not available"};
    // GTK owns this once the call below succeeds and frees it through forget; after a failed call
    // it ignores both callbacks, so the object is deleted here.
    auto* offered = new OfferedFile{std::move(uri)};
    if (!gtk_clipboard_set_with_data(clipboard, kTargets.data(), kTargets.size(), hand_out, forget, offered)) {
        delete offered;
        return Error{"The clipboard could not be taken"};
    }
    return {};
}

}  // namespace quom::linux_platform
