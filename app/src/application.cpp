#include "application.hpp"

#include "bundle.hpp"
#include "event_text.hpp"
#include "gl_renderer.hpp"
#include "quom/actions.hpp"
#include "quom/capture_engine.hpp"
#include "quom/clip.hpp"
#include "quom/files.hpp"
#include "quom/hotkeys.hpp"
#include "quom/settings.hpp"
#include "page_policy.hpp"
#include "quom/version.hpp"
#include "render_policy.hpp"
#include "service_url.hpp"
#include "xdg_dirs.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace quom::shell {

namespace fs = std::filesystem;

namespace {

// Task commands and command-line clips run here, a few at a time: a long clip write does
// not hold up the device and process lists.
constexpr size_t kWorkerThreads = 3;
constexpr int kIconSize = 64;

// Without a GPU, WebKit's compositing runs in software and a 30 Hz meter costs a large
// share of a core; drawing without it is far cheaper. The renderer decides, not the
// presence of /dev/dri (virtual machines have one and render with llvmpipe).
// QUOM_HARDWARE_ACCELERATION (never, always, on-demand) overrides the choice.
RenderPolicy render_policy() {
    const std::optional<std::string> renderer = gl_renderer_name();
    std::optional<std::string_view> chosen;
    if (const char* value = std::getenv("QUOM_HARDWARE_ACCELERATION")) chosen = value;
    return choose_render_policy(renderer, chosen);
}

WebKitHardwareAccelerationPolicy webkit_policy(Acceleration acceleration) {
    switch (acceleration) {
        case Acceleration::Always: return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        case Acceleration::OnDemand: return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
        case Acceleration::Never: break;
    }
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

std::string folder_error(const std::string& what, const fs::path& folder, const std::error_code& error) {
    return what + " " + path_text(folder) + ": " + system_error_text(error);
}

fs::path home_directory() { return g_get_home_dir(); }

}  // namespace

Application::Application(GMainLoop* loop, StartOptions options, int listening_socket)
    : options_(options),
      main_thread_(loop),
      shell_(main_thread_, assets_),
      service_url_(service_base_url(std::getenv("QUOM_SERVICE_URL"))),
      system_(make_system_platform({service_url_, [this](const fs::path& program) { restart_into(program); }})),
      desktop_(make_desktop_services(
          [this](uint32_t id, KeyState state) {
              if (app_) handle_hotkey(*app_, id, state);
          },
          [this](const std::set<uint32_t>& ids, const std::string& reason) {
              if (app_) refuse_hotkeys(*app_, ids, reason);
          },
          [this](const fs::path& folder) {
              if (app_) folder_not_shown(*app_, folder);
          })),
      server_(listening_socket, *this) {
    shell_.set_event_observer(
        [this](std::string_view name, std::string_view payload) { server_.broadcast(event_line(name, payload)); });
}

Application::~Application() { shut_down(); }

Result<void> Application::start() {
    icon_ = GRef<GdkPixbuf>::adopt(load_app_icon(kIconSize));
    if (auto created = create_windows(); !created) return created;
    try {
        workers_ = std::make_unique<WorkerPool>("task", kWorkerThreads);
    } catch (const std::system_error&) {
        return Error{"failed to spawn thread"};
    }
    if (auto core = set_up_core(); !core) return core;
    if (auto tray = create_tray(); !tray) return tray;
    meter_ = std::make_unique<MeterLoop>(*app_);
    try {
        meter_->start();
    } catch (const std::system_error&) {
        return Error{"failed to spawn thread"};
    }
    if (auto listening = server_.start(); !listening) return listening;
    if (!options_.hidden) shell_.show_main();
    return {};
}

Result<void> Application::create_windows() {
    // Local storage (the cached account record) lives with the user's data, the cache apart.
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", (fs::path(g_get_user_data_dir()) / kAppIdentifier).c_str(), "base-cache-directory",
        (fs::path(g_get_user_cache_dir()) / kAppIdentifier).c_str(), nullptr);
    context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data));
    // Downloads never start: the pages save files only through the core.
    g_signal_connect(
        context_.get(), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
    // service_base_url only gives URLs that have an origin.
    const std::string service_origin = url_origin(service_url_).value_or(service_url_);
    schemes_ = std::make_unique<UriSchemes>(context_.get(), assets_, *this, content_security_policy(service_origin));

    ViewOptions view_options;
    view_options.automation = options_.automation;
    const RenderPolicy rendering = render_policy();
    view_options.acceleration = webkit_policy(rendering.acceleration);
    view_options.software_rendering = rendering.software;
    view_options.console_to_stderr = std::getenv("QUOM_PAGE_CONSOLE") != nullptr;
    view_options.service_url = service_url_;
    windows_ = std::make_unique<ShellWindows>(context_.get(), view_options, icon_.get(),
                                              [this](std::string_view url) { desktop_.url_opener->open(url); });
    if (options_.automation) {
        // WebDriver finishes by closing its browsing contexts: the application ends with them.
        windows_->on_view_closed = [this](WindowLabel) { quit(); };
    }
    schemes_->attach_windows(windows_.get());
    shell_.attach_windows(windows_.get());
    windows_->load_pages();
    return {};
}

Result<void> Application::set_up_core() {
    // 1. The configuration folder.
    const EnvLookup env = process_environment();
    const fs::path config_dir = config_directory(env, home_directory());
    std::error_code error;
    fs::create_directories(config_dir, error);
    if (error) return Error{folder_error("cannot create the configuration folder", config_dir, error)};

    // 2. The settings.
    Settings settings = load_settings(config_dir);

    // 3. The clips folder: the music folder + QUOM when unset; created and readable by the pages.
    if (settings.folder.empty()) {
        const char* user_dirs_music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
        auto folder = default_clips_folder(
            env, home_directory(),
            user_dirs_music != nullptr ? std::optional<std::string>(user_dirs_music) : std::nullopt);
        if (!folder) return folder.pass_error();
        settings.folder = path_text(*folder);
    }
    const fs::path clips_folder(settings.folder);
    fs::create_directories(clips_folder, error);
    if (error) return Error{folder_error("cannot create the clips folder", clips_folder, error)};
    shell_.allow_folder(clips_folder);
    // What a crash or a full disk left half-written: nobody sees it, and it holds space.
    std::vector<fs::path> leftovers = remove_crash_leftovers(clips_folder);
    for (fs::path& removed : remove_temporary_files(config_dir)) leftovers.push_back(std::move(removed));
    for (const fs::path& removed : leftovers) {
        std::fprintf(stderr, "quom: removed what an interrupted write left behind: %s\n", path_text(removed).c_str());
    }

    // 4. The core state, before anything can call into it.
    app_ = std::make_unique<App>(config_dir, std::move(settings),
                                 Platform{*system_.clock, shell_, *desktop_.shortcuts, *desktop_.clipboard,
                                          *desktop_.file_manager, *desktop_.url_opener, *system_.audio,
                                          *system_.processes, *workers_, *system_.tokens, system_.updater.get()});
    // 5.–7. The complete settings on disk, the hotkeys, recording.
    persist_settings(*app_);
    register_hotkeys(*app_);
    restart_capture(*app_);
    return {};
}

void Application::restart_into(const fs::path& program) {
    // Called from the install's worker: the new version starts once this one has shut down.
    main_thread_.post([this, program] {
        restart_program_ = program;
        quit();
    });
}

Result<void> Application::create_tray() {
    if (icon_.get() == nullptr) return Error{"bundled icon"};
    TrayConfig config;
    config.icon = icon_.get();
    config.tooltip = std::string(kTrayTooltip);
    config.menu = tray_menu(!app_->settings().capture);
    config.handlers.activate = [this] { shell_.show_main(); };
    config.handlers.menu_item = [this](std::string_view id, std::optional<bool> checked) { on_tray_item(id, checked); };
    auto tray = desktop_.make_tray(config);
    if (!tray) return tray.pass_error();
    tray_ = std::move(tray).value();
    shell_.attach_tray(tray_.get());
    return {};
}

void Application::on_tray_item(std::string_view item_id, std::optional<bool> checked) {
    if (!app_) return;
    const TrayDecision decision = decide_tray_item(item_id, checked);
    switch (decision.action) {
        case TrayDecision::Action::ShowMain: shell_.show_main(); return;
        case TrayDecision::Action::ClipWholeBuffer: start_clip(*app_, 0); return;
        case TrayDecision::Action::SetCapture: set_capture(*app_, decision.capture); return;
        case TrayDecision::Action::Quit: quit(); return;
        case TrayDecision::Action::Nothing: return;
    }
}

void Application::run(const CommandInfo& command, CommandRequest request, std::function<void(Result<Json>)> reply) {
    if (!app_ || !workers_) {
        reply(Error{"QUOM is still starting"});
        return;
    }
    if (command.mode == CommandMode::Direct) {
        reply(run_command(*app_, command, request));
        return;
    }
    workers_->post([this, &command, request = std::move(request), reply = std::move(reply)] {
        Result<Json> result = run_command(*app_, command, request);
        main_thread_.post([reply, result] { reply(result); });
    });
}

void Application::window_service(ShellWindow& window, WindowService service) {
    // "Close to tray" hides the main window only where a tray icon can bring it back.
    const bool no_tray = tray_ == nullptr || !tray_->shown();
    if (service == WindowService::Hide && window.label == WindowLabel::Main && no_tray) {
        run_window_service(window, WindowService::Minimize);
        if (app_) minimised_without_tray(*app_);
        return;
    }
    run_window_service(window, service);
}

void Application::discord_sign_in(std::function<void(Result<Json>)> reply) {
    // A new sign-in replaces one still waiting, which ends without a token.
    if (auto waiting = std::exchange(discord_reply_, nullptr)) {
        discord_sign_in_.reset();
        waiting(Json(nullptr));
    }
    auto started = DiscordSignIn::start(
        service_url_, [this](const std::string& url) { desktop_.url_opener->open(url); },
        [this](std::optional<std::string> token) {
            auto waiting = std::exchange(discord_reply_, nullptr);
            discord_sign_in_.reset();
            if (waiting) waiting(token ? Json(*token) : Json(nullptr));
        });
    if (!started) {
        reply(started.pass_error());
        return;
    }
    discord_sign_in_ = std::move(*started);
    discord_reply_ = std::move(reply);
}

void Application::clip_for_command_line(uint32_t seconds, std::function<void(Result<Json>)> reply) {
    // The same clip and feedback as the tray and the hotkeys, with the folder as the answer.
    start_clip(*app_, seconds, [this, reply = std::move(reply)](const Result<Clip>& saved) {
        Result<Json> result = saved ? Result<Json>(Json(saved->dir)) : Result<Json>(saved.pass_error());
        main_thread_.post([reply, result] { reply(result); });
    });
}

void Application::handle(const InstanceRequest& request, std::function<void(Result<Json>)> reply) {
    if (request.verb == Verb::Show) {
        shell_.present_main(request.startup_id);
        reply(Json(nullptr));
        return;
    }
    if (!app_ || !workers_) {
        reply(Error{"QUOM is still starting"});
        return;
    }
    switch (request.verb) {
        case Verb::Invoke:
            if (const CommandInfo* command = find_command(request.command.name)) {
                run(*command, request.command, std::move(reply));
            } else {
                reply(Error{unknown_command_text(request.command.name)});
            }
            return;
        case Verb::Clip: clip_for_command_line(request.seconds, std::move(reply)); return;
        case Verb::Toggle: toggle_capture_with_feedback(*app_); break;
        case Verb::Pause: set_capture(*app_, Capture::Off); break;
        case Verb::Resume: set_capture(*app_, Capture::On); break;
        case Verb::Name: name_clip(*app_, std::nullopt); break;
        default: break;
    }
    reply(Json(nullptr));
}

void Application::quit() { main_thread_.quit(); }

void Application::watchers_changed(size_t count) {
    // Each `quom watch` asks for the levels at their full rate, whatever the window asks.
    if (app_) app_->level_demand.set_watchers(count);
}

void Application::shut_down() {
    server_.stop();
    discord_sign_in_.reset();
    if (meter_) meter_->stop();
    if (app_) {
        app_->platform.shortcuts.unregister_all();
        stop_capture(*app_);
        app_->wait_for_clip_threads();
    }
    // A task waiting on the keyring gives up now and keeps the token in the file.
    if (system_.stop_waiting_for_tokens) system_.stop_waiting_for_tokens();
    // Lets a clip asked for from a page or the command line finish writing.
    if (workers_) workers_->stop();
    shell_.attach_tray(nullptr);
    tray_.reset();
    shell_.attach_windows(nullptr);
    if (schemes_) schemes_->attach_windows(nullptr);
    windows_.reset();
}

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* automation, gpointer self) {
    // WebDriver clients match this name and version (browserName "QUOM").
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, "QUOM");
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
    webkit_automation_session_set_application_info(automation, info);
    g_signal_connect(automation, "create-web-view", G_CALLBACK(on_automation_view), self);
}

// WebDriver's first browsing context is the main window's view, a second one the pop-up's.
WebKitWebView* Application::on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    if (!self->windows_) return nullptr;
    const int handed_out = self->automation_views_++;
    if (handed_out == 0) {
        self->shell_.show_main();
        return self->windows_->main().view;
    }
    if (handed_out == 1) return self->windows_->toast().view;
    return nullptr;
}

}  // namespace quom::shell
