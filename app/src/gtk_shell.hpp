#pragma once

// The core's view of the desktop shell, on GTK: events into the pages, the two windows,
// the tray's check mark and the asset allow-list. Every method may be called from any
// thread; GTK work is handed to the main thread.

#include "asset_scope.hpp"
#include "ipc_route.hpp"
#include "main_thread.hpp"
#include "quom/platform.hpp"
#include "shell_windows.hpp"
#include "tray.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace quom::shell {

class GtkShell final : public Shell {
public:
    GtkShell(MainThread& main_thread, AssetScope& assets);

    // Main thread. The shell uses them until they are detached (nullptr) at shutdown.
    void attach_windows(ShellWindows* windows);
    void attach_tray(Tray* tray);
    // Receives every event after it went to the pages (for `quom watch`); main thread.
    void set_event_observer(std::function<void(std::string_view name, std::string_view payload_json)> observer);

    void emit(std::string_view event, const Json& payload, EventTarget target) override;
    void show_main() override;
    // show_main, with the startup-notification id or activation token of the launch that asked.
    void present_main(std::string startup_id);
    void set_pause_checked(bool checked) override;
    void allow_folder(const std::filesystem::path& folder) override;
    bool has_toast_window() override;
    std::optional<ScreenRect> primary_work_area() override;
    std::optional<ScreenSize> toast_window_size() override;
    void move_toast_window(ScreenPoint outer_position) override;
    void show_toast_window() override;

private:
    void deliver(const std::string& name, const std::string& payload, EventTarget target);
    // The timestamp to present a window with (main thread).
    static uint32_t present_time(GtkWindow* window);
    // Whether the main window is shown and not minimised (main thread).
    bool main_window_seen() const;

    MainThread& main_thread_;
    AssetScope& assets_;
    std::atomic<bool> toast_exists_{false};
    // Touched only on the main thread.
    ShellWindows* windows_ = nullptr;
    Tray* tray_ = nullptr;
    std::function<void(std::string_view, std::string_view)> event_observer_;
};

// A window service asked for by the page in `window`. Main thread.
void run_window_service(ShellWindow& window, WindowService service);

// The primary monitor's work area (the first monitor when none is primary), in physical
// pixels. Main thread.
std::optional<ScreenRect> read_primary_work_area();

}  // namespace quom::shell
