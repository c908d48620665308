/*
 * Builds the two GTK windows with their WebKit views and rules on what those views may load, open
 * and close. Both views come from create_view, which hands the ShellWindows pointer to the signal
 * handlers, so the object must outlive the views. A close from the window manager only hides the
 * window, while a page closing itself goes through on_view_closed when that is set. Navigation is
 * settled in decide_policy, which passes web links on to open_in_browser.
 */
#include "shell_windows.hpp"

#include "page_policy.hpp"
#include "quom/json.hpp"

namespace quom::shell {

namespace {

constexpr int kMainWidth = 1240;
constexpr int kMainHeight = 800;
constexpr int kMainMinWidth = 900;
constexpr int kMainMinHeight = 620;
// The toast's size serves both as the window's default size and as the view's size request, which
// is the one that counts once the window is not resizable.
constexpr int kToastWidth = 360;
constexpr int kToastHeight = 108;

// Marks the page as running inside the shell before any of its scripts run.
constexpr const char* kShellMarkerScript = "window.__QUOM_SHELL__ = true;";
// Injected only under software rendering; otherwise the page finds the property undefined rather
// than false.
constexpr const char* kSoftwareMarkerScript = "window.__QUOM_SOFTWARE_RENDERING__ = true;";

// Returning TRUE stops GTK's default handling of delete-event, which would destroy the window
// together with its view and leave the pointers in ShellWindow dangling.
gboolean hide_instead_of_closing(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;
}

// Only the bundle's own pages load in the views; web links go to the user's browser.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* windows = static_cast<ShellWindows*>(data);
    // Responses are dealt with first because the cast to a navigation decision below fits only the
    // other two decision types.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Anything the view cannot show itself would become a download.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // FALSE leaves the decision to WebKit's default handling, which lets a displayable
        // response load.
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    switch (choose_navigation(target)) {
        case NavigationChoice::Allow:
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            break;  // a new window, even for our own page, is refused
        case NavigationChoice::OpenInBrowser:
            // A link the user clicked; loads a page starts by itself (frames, redirects) are dropped.
            if (webkit_navigation_action_is_user_gesture(action) ||
                type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                // The target still points into the request's own URI string, so a receiver that
                // needs it after this call has to copy it.
                windows->open_in_browser(target);
            }
            break;
        case NavigationChoice::Refuse: break;
    }
    // Reached by each case that has not returned: even when a clicked link went to the browser,
    // the view itself stays on its page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A null answer to the "create" signal tells WebKit that no view was made, so no third window can
// appear that ShellWindows does not know.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void view_closed(WebKitWebView* view, gpointer data) {
    auto* windows = static_cast<ShellWindows*>(data);
    ShellWindow* window = windows->find(view);
    if (window == nullptr) return;
    // With a callback set, hiding the window is left to it; nothing else happens here.
    if (windows->on_view_closed) {
        windows->on_view_closed(window->label);
        return;
    }
    gtk_widget_hide(GTK_WIDGET(window->window));
}

// Returns a floating reference, which gtk_container_add takes over in the constructor. The
// scripts, settings and policies made here are reference-counted, so the view keeps them after the
// local pointers let go.
WebKitWebView* create_view(WebKitWebContext* context, const ViewOptions& options, ShellWindows* windows) {
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    // Injected at document start and in the top frame only, so a frame inside the page does not
    // see the marker.
    g_autoptr(WebKitUserScript) marker =
        webkit_user_script_new(kShellMarkerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, marker);
    if (options.software_rendering) {
        g_autoptr(WebKitUserScript) software =
            webkit_user_script_new(kSoftwareMarkerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, software);
    }
    // Where the QUOM Service is, as a JSON string so no URL can break out of the script.
    const std::string service_script = "window.__QUOM_SERVICE_URL__ = " + Json(options.service_url).dump() + ";";
    g_autoptr(WebKitUserScript) service =
        webkit_user_script_new(service_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, service);

    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, options.acceleration);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Scripts cannot open windows without a user gesture; an attempt that does have one still has
    // to pass decide_policy and refuse_new_view.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stderr);

    // Sound may start without a user gesture, so the pop-up's chime plays when it shows.
    g_autoptr(WebKitWebsitePolicies) policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    // The context, content manager, policies and automation flag can be set only while the object
    // is being constructed, so they are passed here instead of through setters afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
        "website-policies", policies, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));

    // Connected before load_pages can run, so the very first load is already subject to the
    // policy.
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), windows);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), windows);
    g_signal_connect(view, "close", G_CALLBACK(view_closed), windows);
    return view;
}

}  // namespace

// GTK must be initialised first. The link callback is moved into its member before any view
// exists, so the handlers find it set; on_view_closed may be assigned later, since it is looked up
// at each close.
ShellWindows::ShellWindows(WebKitWebContext* context, const ViewOptions& options, GdkPixbuf* icon,
                           std::function<void(std::string_view url)> open_links)
    : open_in_browser(std::move(open_links)) {
    // The main window: frameless (the page draws its own title bar), centred, in the taskbar.
    main_.label = WindowLabel::Main;
    main_.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(main_.window, "QUOM by Tarnbridge");
    gtk_window_set_decorated(main_.window, FALSE);
    gtk_window_set_default_size(main_.window, kMainWidth, kMainHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMainMinWidth;
    minimum.min_height = kMainMinHeight;
    // The hint mask makes GTK read just the minimum fields, so the zeroed rest of the struct sets
    // no limits.
    gtk_window_set_geometry_hints(main_.window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(main_.window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(main_.window, TRUE);
    if (icon != nullptr) gtk_window_set_icon(main_.window, icon);
    g_signal_connect(main_.window, "delete-event", G_CALLBACK(hide_instead_of_closing), nullptr);
    main_.view = create_view(context, options, this);
    gtk_container_add(GTK_CONTAINER(main_.window), GTK_WIDGET(main_.view));
    // Shows the child, not the window: the toplevel stays hidden, and showing it later is enough
    // to bring up the page.
    gtk_widget_show(GTK_WIDGET(main_.view));

    // The pop-up: transparent where the page draws nothing, above everything, never focused,
    // placed by the clip feedback before each showing.
    toast_.label = WindowLabel::Toast;
    toast_.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(toast_.window, "QUOM");
    gtk_window_set_decorated(toast_.window, FALSE);
    gtk_window_set_default_size(toast_.window, kToastWidth, kToastHeight);
    gtk_window_set_resizable(toast_.window, FALSE);
    gtk_window_set_keep_above(toast_.window, TRUE);
    gtk_window_set_accept_focus(toast_.window, FALSE);
    gtk_window_set_focus_on_map(toast_.window, FALSE);
    gtk_window_set_type_hint(toast_.window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_skip_taskbar_hint(toast_.window, TRUE);
    gtk_window_set_skip_pager_hint(toast_.window, TRUE);
    if (icon != nullptr) gtk_window_set_icon(toast_.window, icon);
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(toast_.window));
    // Without an RGBA visual the pop-up keeps the default one and is simply opaque. The visual has
    // to be chosen before the window is realised, hence before it is first shown.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(GTK_WIDGET(toast_.window), rgba);
        // Keeps GTK from painting the theme's background under the page, which would cover the
        // transparency.
        gtk_widget_set_app_paintable(GTK_WIDGET(toast_.window), TRUE);
    }
    g_signal_connect(toast_.window, "delete-event", G_CALLBACK(hide_instead_of_closing), nullptr);
    toast_.view = create_view(context, options, this);
    const GdkRGBA clear{0, 0, 0, 0};
    // The view paints an opaque background of its own by default, so a transparent window alone
    // would not be enough.
    webkit_web_view_set_background_color(toast_.view, &clear);
    // A window that cannot be resized takes its child's size request.
    gtk_widget_set_size_request(GTK_WIDGET(toast_.view), kToastWidth, kToastHeight);
    gtk_container_add(GTK_CONTAINER(toast_.window), GTK_WIDGET(toast_.view));
    gtk_widget_show(GTK_WIDGET(toast_.view));
}

// GTK holds its own reference to each toplevel, so the windows need an explicit destroy; their
// views go with them as children.
ShellWindows::~ShellWindows() {
    gtk_widget_destroy(GTK_WIDGET(toast_.window));
    gtk_widget_destroy(GTK_WIDGET(main_.window));
}

ShellWindow* ShellWindows::find(WebKitWebView* view) {
    // Without this test, null would match a window whose view has not been created yet.
    if (view == nullptr) return nullptr;
    if (view == main_.view) return &main_;
    if (view == toast_.view) return &toast_;
    return nullptr;
}

void ShellWindows::load_pages() {
    // The copy into a std::string provides the terminating zero that a string_view does not
    // promise; the temporary lives until the call returns.
    webkit_web_view_load_uri(main_.view, std::string(kMainPageUrl).c_str());
    webkit_web_view_load_uri(toast_.view, std::string(kToastPageUrl).c_str());
}

}  // namespace quom::shell
