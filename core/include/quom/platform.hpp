#pragma once

// The operating system as the core sees it: small interfaces named for what the core
// needs. platform/linux implements them for real, platform/fake deterministically.

#include "quom/audio_block.hpp"
#include "quom/json.hpp"
#include "quom/result.hpp"
#include "quom/screen.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

class Updater;  // quom/updater.hpp

class Clock {
public:
    virtual ~Clock() = default;
    // Never goes backwards.
    virtual std::chrono::nanoseconds monotonic_now() = 0;
    // Wall-clock time in whole milliseconds since 1970-01-01 UTC (0 if earlier).
    virtual uint64_t system_now_ms() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// Which windows an event goes to.
enum class EventTarget { AllWindows, MainWindow };

// The desktop shell's windows, events and tray, as the core uses them.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void emit(std::string_view event, const Json& payload, EventTarget target) = 0;
    // Un-minimise, show and focus the main window; nothing when it is gone.
    virtual void show_main() = 0;
    // The tray's "Pause capture" check mark (checked while paused).
    virtual void set_pause_checked(bool checked) = 0;
    // Lets the pages load files from this folder and everything below it.
    virtual void allow_folder(const std::filesystem::path& folder) = 0;
    // The pop-up window: false when it does not exist.
    virtual bool has_toast_window() = 0;
    virtual std::optional<ScreenRect> primary_work_area() = 0;
    virtual std::optional<ScreenSize> toast_window_size() = 0;
    virtual void move_toast_window(ScreenPoint outer_position) = 0;
    // Shows the pop-up without taking the keyboard focus.
    virtual void show_toast_window() = 0;
};

// A shortcut's key going down or coming up.
enum class KeyState { Pressed, Released };

// The global-shortcut service.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // The id of a key string's combination (equal combinations, equal ids), or nullopt
    // when this desktop cannot listen for it.
    virtual std::optional<uint32_t> parse(std::string_view keys) = 0;
    // What a parsed combination does, in the Shortcuts view's words ("Clip the whole
    // buffer"); told before register_shortcut, for desktops that list an app's shortcuts.
    virtual void describe(uint32_t /*id*/, std::string_view /*description*/) {}
    // False when another app holds the combination or the service refuses. A desktop that
    // answers later may still refuse it; the shell then reports it (refuse_hotkeys).
    virtual bool register_shortcut(uint32_t id) = 0;
    virtual void unregister_all() = 0;
    // Why no shortcut can be registered at all on this desktop (no X server, say);
    // nullopt while shortcuts work.
    virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts one file on the clipboard as a file a file manager or chat app pastes.
    virtual Result<void> put_file(const std::filesystem::path& path) = 0;
    // Puts text on the clipboard, as a text editor's copy does.
    virtual Result<void> put_text(std::string_view text) = 0;
};

class FileManager {
public:
    virtual ~FileManager() = default;
    // Shows the item selected in its folder; never reports failure.
    virtual void reveal(const std::filesystem::path& path) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the URL, as one argument, to the desktop's opener; outcome not checked.
    virtual void open(std::string_view url) = 0;
};

struct ProcessEntry {
    std::string name;  // executable file name
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    // Runs as the user QUOM runs as: only such processes can be the voice app. A process
    // whose user cannot be told counts as another user's.
    bool same_user = true;
    bool operator==(const ProcessEntry&) const = default;
};

class ProcessList {
public:
    virtual ~ProcessList() = default;
    // Every running process; empty on failure.
    virtual std::vector<ProcessEntry> snapshot() = 0;
    // A number that tells two processes with the same id apart (the start time, where the
    // system keeps one); nullopt when no process has this id. Far cheaper than a snapshot
    // where the system can look one process up.
    virtual std::optional<uint64_t> identity(uint32_t pid) {
        for (const ProcessEntry& entry : snapshot()) {
            if (entry.pid == pid) return 0;
        }
        return std::nullopt;
    }
    // One process's entry; nullopt when no process has this id. Far cheaper than a
    // snapshot where the system can look one process up.
    virtual std::optional<ProcessEntry> lookup(uint32_t pid) {
        for (ProcessEntry& entry : snapshot()) {
            if (entry.pid == pid) return std::move(entry);
        }
        return std::nullopt;
    }
};

// One open record stream in the ring's format (float32, stereo, 48 kHz). Closing is destruction.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Waits at most 20 ms for audio, then appends all that is available to `read`: each
    // tap's audio at the tap's own frame count, the timing replies that came, and how many
    // taps record now. False once the device is gone or changed (a read error).
    virtual bool read(StreamRead& read) = 0;
};

// Whether the process with this id belongs to the app being recorded. Called from the
// stream's own thread, once for each playback stream that appears.
using ProcessFilter = std::function<bool(uint32_t pid)>;

struct OpenedStream {
    std::unique_ptr<AudioStream> stream;
    std::string device_name;  // the device's description; empty when unknown
};

struct MicDevice {
    std::string id;
    std::string name;
    bool is_default = false;
};

// The audio server. Call without holding any core lock.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Empty id: the default microphone. An output's id records what it plays.
    // Fails with "Microphone not found" or the system's text.
    virtual Result<OpenedStream> open_microphone(std::string_view id) = 0;
    // What the default output plays. Fails with "No speakers or headphones found" or the system's text.
    virtual Result<OpenedStream> open_desktop() = 0;
    // The sound of every process the filter accepts, each of its playback streams a tap;
    // streams that start later join, streams that end leave.
    virtual Result<OpenedStream> open_app_loopback(ProcessFilter belongs) = 0;
    // Process ids that own audio streams on active outputs.
    virtual std::vector<uint32_t> audio_stream_owners() = 0;
    // Active capture devices, monitors of outputs excluded.
    virtual std::vector<MicDevice> microphones() = 0;
};

// Runs work away from the thread that asks for it (clips, device and process lists), a
// few tasks at once, in the order they were posted.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // False when the runner is stopping and the task will never run.
    virtual bool post(std::function<void()> task) = 0;
};

// Where the sign-in token for the QUOM Service is kept between runs: a secret, so never
// in the pages' storage and never in a log. One token per Service.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token, or nullopt when none is stored.
    virtual Result<std::optional<std::string>> read_token() = 0;
    virtual Result<void> store_token(std::string_view token) = 0;
    // Nothing stored afterwards; forgetting when nothing is stored succeeds.
    virtual Result<void> forget_token() = 0;
};

// The store of a platform that has nowhere to keep a token: every call fails.
TokenStore& no_token_store();

// Everything the core reaches outside itself.
struct Platform {
    Clock& clock;
    Shell& shell;
    ShortcutService& shortcuts;
    Clipboard& clipboard;
    FileManager& file_manager;
    UrlOpener& url_opener;
    AudioBackend& audio;
    ProcessList& processes;
    TaskRunner& tasks;
    TokenStore& tokens = no_token_store();
    // The application updater; nullptr where this build has none (then no update is offered).
    Updater* updater = nullptr;
};

}  // namespace quom
