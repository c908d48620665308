#pragma once

// The two windows, "main" and "toast", each holding one web view of the bundle.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace quom::shell {

enum class WindowLabel { Main, Toast };

struct ShellWindow {
    WindowLabel label = WindowLabel::Main;
    GtkWindow* window = nullptr;    // a toplevel owned by GTK, destroyed by ShellWindows
    WebKitWebView* view = nullptr;  // the window's only child
};

struct ViewOptions {
    bool automation = false;  // views may be driven by WebKitWebDriver
    WebKitHardwareAccelerationPolicy acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    bool console_to_stderr = false;  // the pages' console messages, for debugging
    bool software_rendering = true;  // drawn without a GPU: the pages take their light profile
    std::string service_url;         // the QUOM Service's base URL, which the main page talks to
};

// Main thread only. Creates both windows hidden; pages load with load_pages().
class ShellWindows {
public:
    // `open_in_browser` receives the http(s) links the pages try to open or navigate to.
    ShellWindows(WebKitWebContext* context, const ViewOptions& options, GdkPixbuf* icon,
                 std::function<void(std::string_view url)> open_in_browser);
    ~ShellWindows();
    ShellWindows(const ShellWindows&) = delete;
    ShellWindows& operator=(const ShellWindows&) = delete;

    ShellWindow& main() { return main_; }
    ShellWindow& toast() { return toast_; }
    // The window of one of the two views; nullptr for any other view.
    ShellWindow* find(WebKitWebView* view);

    void load_pages();

    // Called when a view is asked to close (window.close(), or WebDriver finishing);
    // without it the window only hides.
    std::function<void(WindowLabel)> on_view_closed;

    const std::function<void(std::string_view url)> open_in_browser;

private:
    ShellWindow main_;
    ShellWindow toast_;
};

// The URLs the two views load.
inline constexpr std::string_view kMainPageUrl = "quom://localhost/index.html";
inline constexpr std::string_view kToastPageUrl = "quom://localhost/toast.html";

}  // namespace quom::shell
