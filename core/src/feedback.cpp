#include "quom/feedback.hpp"

#include "quom/clip_capture.hpp"
#include "quom/thread_name.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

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

void start_clip_thread(App& app, uint32_t seconds) {
    app.clip_threads.started();
    try {
        // One clip, then the thread ends; its feedback has been shown by then.
        std::thread clip_thread([&app, seconds] {
            set_current_thread_name("clip");
            (void)clip(app, seconds);
            app.clip_threads.finished();
        });
        clip_thread.detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

void toggle_capture_with_feedback(App& app) {
    bool was_recording = app.settings().capture;
    set_capture(app, was_recording ? Capture::Off : Capture::On);
    show_toast(app, was_recording ? ToastPayload::paused() : ToastPayload::resumed());
}

void name_clip(App& app, std::optional<std::string> id) {
    app.platform.shell.show_main();
    Json payload = id ? Json(*id) : Json(nullptr);
    app.platform.shell.emit("name-clip", payload, EventTarget::MainWindow);
}

}  // namespace quom
