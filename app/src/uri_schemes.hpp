#pragma once

// The three schemes of the views:
//   quom://localhost/<file>     the interface bundle
//   ipc://localhost/<name>      commands of the core, window services and the Discord
//                               sign-in (POST)
//   asset://localhost/<path>    files inside the allowed clips folders
// Requests are answered only for the shell's own two views. Main thread only.

#include "asset_scope.hpp"
#include "gobject_ref.hpp"
#include "ipc_route.hpp"
#include "quom/commands.hpp"
#include "shell_windows.hpp"

#include <webkit2/webkit2.h>

#include <functional>

namespace quom::shell {

// Runs commands for the pages and the command line. Main thread.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // `reply` is called on the main thread, at once for direct commands and when the
    // worker is done for task commands.
    virtual void run(const CommandInfo& command, CommandRequest request, std::function<void(Result<Json>)> reply) = 0;
    // A window service asked for by the page in `window`.
    virtual void window_service(ShellWindow& window, WindowService service) = 0;
    // A Discord sign-in through the user's browser; `reply` gets the Service token, or
    // null when the sign-in ended without one. Main window only.
    virtual void discord_sign_in(std::function<void(Result<Json>)> reply) = 0;
};

class UriSchemes {
public:
    // Registers the schemes on `context`; must happen before any view loads.
    // `page_policy` is the content security policy every page of the bundle is served with.
    UriSchemes(WebKitWebContext* context, AssetScope& assets, CommandRunner& commands, std::string page_policy);
    UriSchemes(const UriSchemes&) = delete;
    UriSchemes& operator=(const UriSchemes&) = delete;

    // The views whose requests are answered; nullptr refuses every request.
    void attach_windows(ShellWindows* windows) { windows_ = windows; }

private:
    static void serve_bundle(WebKitURISchemeRequest* request, gpointer self);
    static void serve_ipc(WebKitURISchemeRequest* request, gpointer self);
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

    // The sender's window when the request comes from one of the shell's own pages.
    ShellWindow* sender(WebKitURISchemeRequest* request) const;
    void run_command(GRef<WebKitURISchemeRequest> request, const CommandInfo& info, CommandRequest command);

    AssetScope& assets_;
    CommandRunner& commands_;
    const std::string page_policy_;
    ShellWindows* windows_ = nullptr;
};

}  // namespace quom::shell
