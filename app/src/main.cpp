// QUOM's program: without a verb it starts the application (or, when one already runs,
// brings that one's main window forward); with a verb it drives the running instance.

#include "application.hpp"
#include "command_line.hpp"
#include "fatal_error.hpp"
#include "instance_client.hpp"
#include "instance_lock.hpp"
#include "xdg_dirs.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quom::shell;

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// On a Wayland session our windows open through XWayland when it is there: the pop-up
// can then be placed in its corner, kept above and kept from taking focus, and the
// shortcut service's grabs see the keys of our own windows. GDK_BACKEND still decides.
void prefer_x11_windows() {
    if (g_getenv("GDK_BACKEND") != nullptr) return;
    if (g_getenv("WAYLAND_DISPLAY") == nullptr || g_getenv("DISPLAY") == nullptr) return;
    gdk_set_allowed_backends("x11,*");
}

// `restart` receives the program to start in this process's place after an update.
int run_application(const StartOptions& options, const InstancePaths& paths,
                    std::optional<std::filesystem::path>& restart) {
    auto acquired = InstanceLock::acquire(paths);
    if (!acquired) {
        report_start_failure(acquired.error(), false);
        return kExitStartFailed;
    }
    std::optional<InstanceLock> lock(std::move(acquired).value());
    if (lock->outcome() == InstanceLock::Outcome::HeldByAnother) {
        // One instance per user: the running one shows its window, also for "--hidden".
        hand_over_to_running_instance(paths);
        return 0;
    }

    g_set_prgname("quom");
    g_set_application_name("QUOM");
    prefer_x11_windows();
    if (!gtk_init_check(nullptr, nullptr)) {
        report_start_failure("no display to show the windows on (is DISPLAY or WAYLAND_DISPLAY set?)", false);
        return kExitStartFailed;
    }
    std::unique_ptr<GMainLoop, MainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    std::string failure;
    {
        Application application(loop.get(), options, lock->take_listening_socket());
        auto started = application.start();
        if (started) {
            // Logging out or a termination signal ends QUOM as "Quit QUOM" does.
            auto quit = +[](gpointer data) -> gboolean {
                static_cast<Application*>(data)->quit();
                return G_SOURCE_CONTINUE;
            };
            const guint signal_sources[] = {g_unix_signal_add(SIGTERM, quit, &application),
                                            g_unix_signal_add(SIGINT, quit, &application),
                                            g_unix_signal_add(SIGHUP, quit, &application)};
            g_main_loop_run(loop.get());
            for (guint source : signal_sources) g_source_remove(source);
            application.shut_down();
            restart = application.restart_program();
            return 0;
        }
        failure = started.error();
        application.shut_down();
    }
    // Let go of the instance channel before the message waits for the user: a second
    // launch or a command must not wait on an instance that is not coming.
    lock.reset();
    report_start_failure(failure, true);
    return kExitStartFailed;
}

}  // namespace

// Blocks of a clip's size (a track is megabytes) are mapped on their own and handed back
// to the system when freed. Left to itself, the allocator raises this bound to the size
// of the first such block freed, after which every clip's tracks were cut into the heap
// of whichever worker thread ran it and stayed resident there after the clip was saved.
constexpr int kOwnMappingBytes = 1 << 20;

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine command_line = parse_command_line(args);
    const InstancePaths paths = instance_paths(runtime_directory(process_environment(), g_get_user_cache_dir()));

    if (std::holds_alternative<ShowUsage>(command_line)) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(command_line)) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&command_line)) {
        std::fprintf(stderr, "quom: %s\n\n%s", error->text.c_str(), usage_text().c_str());
        return kExitFailed;
    }
    if (const auto* verb = std::get_if<VerbCall>(&command_line)) return run_verb(*verb, paths);
    std::optional<std::filesystem::path> restart;
    const int status = run_application(std::get<StartOptions>(command_line), paths, restart);
    if (!restart) return status;
    // The update is installed and this instance has let go of its channel: the new version
    // starts in this process, with the same arguments, so the tray stays where it was.
    std::vector<char*> new_argv(argv, argv + argc);
    new_argv.push_back(nullptr);
    new_argv[0] = const_cast<char*>(restart->c_str());
    execv(restart->c_str(), new_argv.data());
    std::fprintf(stderr, "quom: could not start the updated program %s: %s\n", restart->c_str(), std::strerror(errno));
    return kExitStartFailed;
}
