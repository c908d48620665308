#pragma once

// Deterministic stand-ins for the operating system: a clock that moves only when told,
// a shell that records what it was asked, a shortcut service with a table of taken keys.

#include "quom/platform.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quom::fake {

// Moves only through advance() and sleep_for().
class ManualClock final : public Clock {
public:
    std::chrono::nanoseconds monotonic_now() override;
    uint64_t system_now_ms() override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    void advance(std::chrono::nanoseconds duration);
    void set_system_ms(uint64_t ms);

private:
    mutable std::mutex lock_;  // guards the two readings
    std::chrono::nanoseconds monotonic_{0};
    uint64_t system_ms_ = 1'765'543'210'123ULL;
};

struct EmittedEvent {
    std::string name;
    Json payload;
    EventTarget target = EventTarget::AllWindows;
};

// Records every request; the toast window and monitor can be taken away.
class RecordingShell final : public Shell {
public:
    void emit(std::string_view event, const Json& payload, EventTarget target) override;
    void show_main() override;
    void set_pause_checked(bool checked) override;
    void allow_folder(const std::filesystem::path& folder) override;
    bool has_toast_window() override;
    std::optional<ScreenRect> primary_work_area() override;
    std::optional<ScreenSize> toast_window_size() override;
    void move_toast_window(ScreenPoint outer_position) override;
    void show_toast_window() override;

    std::vector<EmittedEvent> events() const;
    std::vector<EmittedEvent> events_named(std::string_view name) const;
    int show_main_calls() const;
    std::optional<bool> pause_checked() const;
    std::vector<std::filesystem::path> allowed_folders() const;
    std::optional<ScreenPoint> toast_position() const;
    int toast_shows() const;
    void clear();

    // Test set-up.
    bool toast_window_exists = true;
    std::optional<ScreenRect> work_area = ScreenRect{0, 0, 1920, 1040};
    std::optional<ScreenSize> toast_size = ScreenSize{360, 108};

private:
    mutable std::mutex lock_;  // guards everything recorded below
    std::vector<EmittedEvent> events_;
    int show_main_calls_ = 0;
    std::optional<bool> pause_checked_;
    std::vector<std::filesystem::path> allowed_;
    std::optional<ScreenPoint> toast_position_;
    int toast_shows_ = 0;
};

// Parses "Mod+...+Key" with a small vocabulary; keys in `taken` are held by another app.
class FakeShortcutService final : public ShortcutService {
public:
    std::optional<uint32_t> parse(std::string_view keys) override;
    bool register_shortcut(uint32_t id) override;
    void unregister_all() override;

    std::optional<std::string> unavailable_reason() const override { return unavailable; }

    std::set<uint32_t> registered() const;
    std::set<std::string> taken;             // key strings another app holds
    std::optional<std::string> unavailable;  // set: no shortcut can be registered

private:
    mutable std::mutex lock_;  // guards the maps below
    std::map<std::string, uint32_t> ids_;
    std::map<uint32_t, std::string> names_;
    std::set<uint32_t> registered_;
};

class RecordingClipboard final : public Clipboard {
public:
    Result<void> put_file(const std::filesystem::path& path) override;
    Result<void> put_text(std::string_view text) override;
    std::optional<std::filesystem::path> file() const;
    std::optional<std::string> text() const;
    std::optional<std::string> fail_with;  // makes put_file and put_text fail with this text

private:
    mutable std::mutex lock_;  // guards file_ and text_
    std::optional<std::filesystem::path> file_;
    std::optional<std::string> text_;
};

class RecordingFileManager final : public FileManager {
public:
    void reveal(const std::filesystem::path& path) override;
    std::vector<std::filesystem::path> revealed() const;

private:
    mutable std::mutex lock_;  // guards revealed_
    std::vector<std::filesystem::path> revealed_;
};

// Keeps the token in memory; `fail_with` makes every call fail as an unusable store would.
class MemoryTokenStore final : public TokenStore {
public:
    Result<std::optional<std::string>> read_token() override;
    Result<void> store_token(std::string_view token) override;
    Result<void> forget_token() override;
    std::optional<std::string> fail_with;

private:
    mutable std::mutex lock_;  // guards token_
    std::optional<std::string> token_;
};

class RecordingUrlOpener final : public UrlOpener {
public:
    void open(std::string_view url) override;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex lock_;  // guards opened_
    std::vector<std::string> opened_;
};

class TableProcessList final : public ProcessList {
public:
    std::vector<ProcessEntry> snapshot() override;
    // 0 for a process of the table unless another identity was given to its id.
    std::optional<uint64_t> identity(uint32_t pid) override;
    // The table's entry with this id.
    std::optional<ProcessEntry> lookup(uint32_t pid) override;
    void set(std::vector<ProcessEntry> processes);
    // The id now belongs to another process (an id reused after the first one ended).
    void set_identity(uint32_t pid, uint64_t identity);

private:
    mutable std::mutex lock_;  // guards processes_ and identities_
    std::vector<ProcessEntry> processes_;
    std::map<uint32_t, uint64_t> identities_;
};

// Runs each task on a thread of its own, as a busy pool would; the destructor joins them.
class ThreadTaskRunner final : public TaskRunner {
public:
    ~ThreadTaskRunner() override;
    bool post(std::function<void()> task) override;

private:
    std::mutex lock_;                   // guards threads_
    std::vector<std::thread> threads_;  // "task": one per posted task
};

}  // namespace quom::fake
