#include "gtk_shell.hpp"

#include "event_text.hpp"

#include <gdk/gdkx.h>

#include <chrono>

namespace quom::shell {

namespace {

// How long a thread waits for the main loop to read a window or monitor size. A busy or
// stopped main loop must not hold up a clip's feedback for long.
constexpr auto kGeometryTimeout = std::chrono::milliseconds(500);

}  // namespace

GtkShell::GtkShell(MainThread& main_thread, AssetScope& assets) : main_thread_(main_thread), assets_(assets) {}

void GtkShell::attach_windows(ShellWindows* windows) {
    windows_ = windows;
    toast_exists_.store(windows != nullptr);
}

void GtkShell::attach_tray(Tray* tray) { tray_ = tray; }

void GtkShell::set_event_observer(std::function<void(std::string_view, std::string_view)> observer) {
    event_observer_ = std::move(observer);
}

void GtkShell::emit(std::string_view event, const Json& payload, EventTarget target) {
    // Serialised on the calling thread so the main loop only hands the text on.
    main_thread_.post(
        [this, name = std::string(event), text = to_compact_text(payload), target] { deliver(name, text, target); });
}

void GtkShell::deliver(const std::string& name, const std::string& payload, EventTarget target) {
    // Meters nobody can see are not drawn: a hidden or minimised main window gets no
    // levels, which keeps the idle cost of listening near nothing.
    bool unseen_levels = windows_ != nullptr && name == "levels" && !main_window_seen();
    if (windows_ != nullptr && !unseen_levels) {
        const std::string script = event_script(name, payload);
        webkit_web_view_evaluate_javascript(windows_->main().view, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        if (target == EventTarget::AllWindows) {
            webkit_web_view_evaluate_javascript(windows_->toast().view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        }
    }
    if (event_observer_) event_observer_(name, payload);
}

uint32_t GtkShell::present_time(GtkWindow* window) {
    // A real timestamp, not "now" (0), which focus-stealing prevention refuses: the X
    // server's current time, newer than the press or click that asked for the window.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) return gdk_x11_get_server_time(surface);
    return gtk_get_current_event_time();
}

bool GtkShell::main_window_seen() const {
    GtkWidget* widget = GTK_WIDGET(windows_->main().window);
    if (!gtk_widget_get_visible(widget)) return false;
    GdkWindow* surface = gtk_widget_get_window(widget);
    return surface == nullptr || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

void GtkShell::show_main() { present_main(""); }

void GtkShell::present_main(std::string startup_id) {
    main_thread_.post([this, startup_id = std::move(startup_id)] {
        if (windows_ == nullptr) return;
        GtkWindow* window = windows_->main().window;
        gtk_window_deiconify(window);
        gtk_widget_show(GTK_WIDGET(window));
        // The launch's own id carries the time the user asked; window managers that
        // keep others from stealing the focus let a window with it come forward.
        if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
        gtk_window_present_with_time(window, present_time(window));
    });
}
void GtkShell::set_pause_checked(bool checked) {
    main_thread_.post([this, checked] {
        if (tray_ != nullptr) tray_->set_pause_checked(checked);
    });
}

void GtkShell::allow_folder(const std::filesystem::path& folder) { assets_.allow(folder); }

bool GtkShell::has_toast_window() { return toast_exists_.load(); }

std::optional<ScreenRect> GtkShell::primary_work_area() {
    auto area = main_thread_.call<std::optional<ScreenRect>>([] { return read_primary_work_area(); }, kGeometryTimeout);
    return area ? *area : std::nullopt;
}

std::optional<ScreenSize> GtkShell::toast_window_size() {
    auto size = main_thread_.call<std::optional<ScreenSize>>(
        [this]() -> std::optional<ScreenSize> {
            if (windows_ == nullptr) return std::nullopt;
            GtkWindow* window = windows_->toast().window;
            int width = 0;
            int height = 0;
            gtk_window_get_size(window, &width, &height);
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
            return ScreenSize{width * scale, height * scale};
        },
        kGeometryTimeout);
    return size ? *size : std::nullopt;
}

void GtkShell::move_toast_window(ScreenPoint outer_position) {
    main_thread_.post([this, outer_position] {
        if (windows_ == nullptr) return;
        GtkWindow* window = windows_->toast().window;
        // GTK places windows in logical pixels.
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        gtk_window_move(window, outer_position.x / scale, outer_position.y / scale);
    });
}

void GtkShell::show_toast_window() {
    main_thread_.post([this] {
        if (windows_ == nullptr) return;
        GtkWidget* window = GTK_WIDGET(windows_->toast().window);
        // Shown without focus: the window neither accepts it nor takes it when mapped.
        gtk_widget_show(window);
        if (GdkWindow* surface = gtk_widget_get_window(window)) gdk_window_raise(surface);
    });
}

std::optional<ScreenRect> read_primary_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return ScreenRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

void run_window_service(ShellWindow& window, WindowService service) {
    GtkWindow* gtk_window = window.window;
    switch (service) {
        case WindowService::Minimize: gtk_window_iconify(gtk_window); return;
        case WindowService::ToggleMaximize:
            if (gtk_window_is_maximized(gtk_window)) {
                gtk_window_unmaximize(gtk_window);
            } else {
                gtk_window_maximize(gtk_window);
            }
            return;
        case WindowService::Hide: gtk_widget_hide(GTK_WIDGET(gtk_window)); return;
        case WindowService::StartDrag: {
            // The page asks on mouse-down; the drag follows the pointer while the button is held.
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk_window));
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            if (pointer == nullptr) return;
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(gtk_window)));
            GdkModifierType buttons{};
            gdk_window_get_device_position(root, pointer, nullptr, nullptr, &buttons);
            if ((buttons & GDK_BUTTON1_MASK) == 0) return;  // released before the request arrived
            gtk_window_begin_move_drag(gtk_window, 1, x, y, GDK_CURRENT_TIME);
            return;
        }
    }
}

}  // namespace quom::shell
