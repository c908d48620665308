#pragma once

// The running application: the windows and their schemes, the core state and the
// platform behind it, the tray, the meter loop, the command workers and the instance
// channel. Created and used on the main thread.

#include "asset_scope.hpp"
#include "command_line.hpp"
#include "desktop_services.hpp"
#include "discord_sign_in.hpp"
#include "gobject_ref.hpp"
#include "gtk_shell.hpp"
#include "instance_server.hpp"
#include "main_thread.hpp"
#include "quom/app.hpp"
#include "quom/meter_loop.hpp"
#include "shell_windows.hpp"
#include "system_platform.hpp"
#include "uri_schemes.hpp"
#include "worker_pool.hpp"

#include <memory>

namespace quom::shell {

class Application final : public CommandRunner, public VerbHandler {
public:
    // `loop` is the main loop from main(); `listening_socket` the instance channel's socket.
    Application(GMainLoop* loop, StartOptions options, int listening_socket);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Start-up, in order; an error is the cause shown with "QUOM failed to start".
    Result<void> start();

    // After the main loop has returned: stops the threads, waits for clips in progress
    // and closes the windows. Safe after a failed start.
    void shut_down();

    void run(const CommandInfo& command, CommandRequest request, std::function<void(Result<Json>)> reply) override;
    void window_service(ShellWindow& window, WindowService service) override;
    void discord_sign_in(std::function<void(Result<Json>)> reply) override;
    void handle(const InstanceRequest& request, std::function<void(Result<Json>)> reply) override;
    void quit() override;
    void watchers_changed(size_t count) override;

    // The program to start in this process's place once it has shut down: the newly
    // installed version after an update, else nothing.
    std::optional<std::filesystem::path> restart_program() const { return restart_program_; }

private:
    Result<void> create_windows();
    Result<void> set_up_core();
    Result<void> create_tray();
    void restart_into(const std::filesystem::path& program);
    void on_tray_item(std::string_view item_id, std::optional<bool> checked);
    void clip_for_command_line(uint32_t seconds, std::function<void(Result<Json>)> reply);

    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* automation, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession* automation, gpointer self);

    const StartOptions options_;
    MainThread main_thread_;
    AssetScope assets_;
    GtkShell shell_;
    const std::string service_url_;  // the QUOM Service's base URL for this run
    SystemPlatform system_;          // clock, audio server, processes, updater, token store
    DesktopServices desktop_;
    // The Discord sign-in waiting for the browser, and the page's request waiting for it.
    std::unique_ptr<DiscordSignIn> discord_sign_in_;
    std::function<void(Result<Json>)> discord_reply_;
    GRef<GdkPixbuf> icon_;
    GRef<WebKitWebContext> context_;
    std::unique_ptr<UriSchemes> schemes_;
    std::unique_ptr<ShellWindows> windows_;
    std::optional<std::filesystem::path> restart_program_;  // set on the main thread by an installed update
    std::unique_ptr<WorkerPool> workers_;                   // "task-N": task commands and command-line clips
    std::unique_ptr<App> app_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<MeterLoop> meter_;  // "meter": levels and status changes every 33 ms
    InstanceServer server_;
    int automation_views_ = 0;  // views handed to WebDriver so far
};

}  // namespace quom::shell
