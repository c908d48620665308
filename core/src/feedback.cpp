/*
 * Tells all windows about a clip with "clipped", then, if toasts are switched on and a toast
 * window exists, places that window before sending "toast" and showing it, so it does not appear
 * in the wrong spot.
 */
#include "quom/feedback.hpp"

namespace quom {

void show_toast(App& app, const ToastPayload& payload) {
    Json json = toast_to_json(payload);
    Shell& shell = app.platform.shell;
    shell.emit("clipped", json, EventTarget::AllWindows);
    if (!app.settings().toast) return;
    if (!shell.has_toast_window()) return;
    auto work_area = shell.primary_work_area();
    auto size = shell.toast_window_size();
    if (work_area && size) shell.move_toast_window(toast_position(*work_area, *size));
    shell.emit("toast", json, EventTarget::AllWindows);
    shell.show_toast_window();
}

}  // namespace quom
