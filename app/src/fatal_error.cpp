/*
 * Writes the failure to standard error first, so it is reported even without a display, then
 * blocks in a modal dialog until the user closes it.
 */
#include "fatal_error.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace quom::shell {

void report_start_failure(std::string_view cause, bool display_available) {
    const std::string reason(cause);
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kStartFailure.size()), kStartFailure.data(), reason.c_str());
    if (!display_available) return;
    // The texts go through "%s" so that a percent sign in them is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               std::string(kStartFailure).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "QUOM");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace quom::shell
