/*
 * Implements in-memory versions of the platform interfaces, which tests prepare beforehand and
 * query afterwards. Most calls just store their arguments or return stored values under the
 * object's own mutex, and getters return copies, so results stay valid while other threads go on
 * recording. Set-up fields such as fail_with and taken are public and not covered by those
 * mutexes' getters and setters. The parts with logic of their own are the shortcut parser, which
 * gives equal key combinations one id, the process table with its separate identities, and the
 * task runner, which starts real threads.
 */
#include "fake_platform.hpp"

#include "quom/thread_name.hpp"

#include <algorithm>
#include <cctype>

namespace quom::fake {

std::chrono::nanoseconds ManualClock::monotonic_now() {
    std::lock_guard lock(lock_);
    return monotonic_;
}

uint64_t ManualClock::system_now_ms() {
    std::lock_guard lock(lock_);
    return system_ms_;
}

// Returns at once: the wait exists only as a jump of both readings.
void ManualClock::sleep_for(std::chrono::nanoseconds duration) { advance(duration); }

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(lock_);
    monotonic_ += duration;
    // The system reading moves by whole milliseconds per call, cut toward zero: advancing by 1.5
    // ms adds 1.5 ms to the monotonic reading and 1 ms here.
    system_ms_ += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// Leaves the monotonic reading alone, so a test can make the wall clock jump without any time
// passing.
void ManualClock::set_system_ms(uint64_t ms) {
    std::lock_guard lock(lock_);
    system_ms_ = ms;
}

void RecordingShell::emit(std::string_view event, const Json& payload, EventTarget target) {
    std::lock_guard lock(lock_);
    events_.push_back({std::string(event), payload, target});
}

void RecordingShell::show_main() {
    std::lock_guard lock(lock_);
    ++show_main_calls_;
}

void RecordingShell::set_pause_checked(bool checked) {
    std::lock_guard lock(lock_);
    // Stays empty until the first call, so a test can tell "never set" from "set to false".
    pause_checked_ = checked;
}

void RecordingShell::allow_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(lock_);
    allowed_.push_back(folder);
}

bool RecordingShell::has_toast_window() { return toast_window_exists; }

// An empty work_area stands for having no monitor to report.
std::optional<ScreenRect> RecordingShell::primary_work_area() { return work_area; }

std::optional<ScreenSize> RecordingShell::toast_window_size() { return toast_size; }

void RecordingShell::move_toast_window(ScreenPoint outer_position) {
    std::lock_guard lock(lock_);
    toast_position_ = outer_position;
}

void RecordingShell::show_toast_window() {
    std::lock_guard lock(lock_);
    ++toast_shows_;
}

std::vector<EmittedEvent> RecordingShell::events() const {
    std::lock_guard lock(lock_);
    return events_;
}

std::vector<EmittedEvent> RecordingShell::events_named(std::string_view name) const {
    std::lock_guard lock(lock_);
    std::vector<EmittedEvent> out;
    // Keeps the order in which the events were emitted; an unknown name gives an empty list.
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
                 [&](const EmittedEvent& event) { return event.name == name; });
    return out;
}

int RecordingShell::show_main_calls() const {
    std::lock_guard lock(lock_);
    return show_main_calls_;
}

std::optional<bool> RecordingShell::pause_checked() const {
    std::lock_guard lock(lock_);
    return pause_checked_;
}

std::vector<std::filesystem::path> RecordingShell::allowed_folders() const {
    std::lock_guard lock(lock_);
    return allowed_;
}

std::optional<ScreenPoint> RecordingShell::toast_position() const {
    std::lock_guard lock(lock_);
    return toast_position_;
}

int RecordingShell::toast_shows() const {
    std::lock_guard lock(lock_);
    return toast_shows_;
}

// Starts a new phase of a test. The pause state and the allowed folders are kept; only events,
// show counts and the toast position are reset.
void RecordingShell::clear() {
    std::lock_guard lock(lock_);
    events_.clear();
    show_main_calls_ = 0;
    toast_position_.reset();
    toast_shows_ = 0;
}

// A small vocabulary: modifiers Control, Alt, Shift, Super; keys F1-F24, KeyA-KeyZ,
// Digit0-Digit9. Modifier order does not change the combination.
std::optional<uint32_t> FakeShortcutService::parse(std::string_view keys) {
    static const std::vector<std::string> modifiers = {"Control", "Alt", "Shift", "Super"};
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t plus = keys.find('+', start);
        // Splits at each '+'. There is always at least one part, so parts.back() below is valid
        // even for an empty string, which yields one empty key and is rejected.
        parts.emplace_back(keys.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    std::string key = parts.back();
    parts.pop_back();
    // One bit per modifier, by its place in the list, so order and repeats make no difference:
    // Control is 1 and Shift is 4, and "Control+Shift+KeyR" and "Shift+Control+KeyR" both give 5.
    unsigned mask = 0;
    for (const auto& part : parts) {
        auto found = std::find(modifiers.begin(), modifiers.end(), part);
        if (found == modifiers.end()) return std::nullopt;
        mask |= 1U << (found - modifiers.begin());
    }
    auto is_key = [&] {
        if (key.size() >= 2 && key[0] == 'F') {
            // The digits are checked first because std::stoi throws on text without a leading
            // number and ignores trailing letters.
            auto digits = key.substr(1);
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                return false;
            int number = std::stoi(digits);
            return number >= 1 && number <= 24;
        }
        if (key.size() == 4 && key.rfind("Key", 0) == 0) return key[3] >= 'A' && key[3] <= 'Z';
        if (key.size() == 6 && key.rfind("Digit", 0) == 0) return key[5] >= '0' && key[5] <= '9';
        return false;
    };
    if (!is_key()) return std::nullopt;
    // The lookup key for equal combinations, such as "5+KeyR"; a key without modifiers is accepted
    // and gets mask 0, as in "0+F5".
    std::string canonical = std::to_string(mask) + "+" + key;
    std::lock_guard lock(lock_);
    // Ids start at 1. Entries are never removed from ids_, so its size plus one is always unused;
    // a known combination keeps the id it has.
    auto [entry, inserted] = ids_.try_emplace(canonical, static_cast<uint32_t>(ids_.size() + 1));
    // Only the first spelling is kept, and it is the one register_shortcut looks up in `taken`.
    if (inserted) names_[entry->second] = std::string(keys);
    return entry->second;
}

// False when the key is taken or the id is already registered. An id that parse never gave out has
// no name to look up, so it is simply registered.
bool FakeShortcutService::register_shortcut(uint32_t id) {
    std::lock_guard lock(lock_);
    auto name = names_.find(id);
    if (name != names_.end() && taken.contains(name->second)) return false;
    return registered_.insert(id).second;
}

void FakeShortcutService::unregister_all() {
    std::lock_guard lock(lock_);
    // Ids and names stay, so parse returns the same id for a combination afterwards.
    registered_.clear();
}

std::set<uint32_t> FakeShortcutService::registered() const {
    std::lock_guard lock(lock_);
    return registered_;
}

Result<void> RecordingClipboard::put_file(const std::filesystem::path& path) {
    // A scripted failure returns before anything is stored, so the earlier contents remain
    // readable.
    if (fail_with) return Error{*fail_with};
    std::lock_guard lock(lock_);
    file_ = path;
    return {};
}

std::optional<std::filesystem::path> RecordingClipboard::file() const {
    std::lock_guard lock(lock_);
    return file_;
}

Result<void> RecordingClipboard::put_text(std::string_view text) {
    if (fail_with) return Error{*fail_with};
    std::lock_guard lock(lock_);
    text_ = std::string(text);
    return {};
}

std::optional<std::string> RecordingClipboard::text() const {
    std::lock_guard lock(lock_);
    return text_;
}

void RecordingFileManager::reveal(const std::filesystem::path& path) {
    std::lock_guard lock(lock_);
    revealed_.push_back(path);
}

std::vector<std::filesystem::path> RecordingFileManager::revealed() const {
    std::lock_guard lock(lock_);
    return revealed_;
}

// Having no token is a success with an empty optional; an error comes only from fail_with.
Result<std::optional<std::string>> MemoryTokenStore::read_token() {
    if (fail_with) return Error{*fail_with};
    std::lock_guard lock(lock_);
    return token_;
}

Result<void> MemoryTokenStore::store_token(std::string_view token) {
    if (fail_with) return Error{*fail_with};
    std::lock_guard lock(lock_);
    token_ = std::string(token);
    return {};
}

Result<void> MemoryTokenStore::forget_token() {
    if (fail_with) return Error{*fail_with};
    std::lock_guard lock(lock_);
    // Forgetting when nothing is stored also succeeds.
    token_.reset();
    return {};
}

void RecordingUrlOpener::open(std::string_view url) {
    std::lock_guard lock(lock_);
    opened_.emplace_back(url);
}

std::vector<std::string> RecordingUrlOpener::opened() const {
    std::lock_guard lock(lock_);
    return opened_;
}

std::vector<ProcessEntry> TableProcessList::snapshot() {
    std::lock_guard lock(lock_);
    return processes_;
}

// Being in the table decides first: with 42 listed and identity 7 set, this gives 7; once 42
// leaves the table it gives nothing, although the 7 is still stored.
std::optional<uint64_t> TableProcessList::identity(uint32_t pid) {
    std::lock_guard lock(lock_);
    const bool running =
        std::any_of(processes_.begin(), processes_.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
    if (!running) return std::nullopt;
    const auto found = identities_.find(pid);
    return found == identities_.end() ? 0 : found->second;
}

std::optional<ProcessEntry> TableProcessList::lookup(uint32_t pid) {
    std::lock_guard lock(lock_);
    // If an id is listed twice, the first entry wins.
    const auto found =
        std::find_if(processes_.begin(), processes_.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
    if (found == processes_.end()) return std::nullopt;
    return *found;
}

void TableProcessList::set_identity(uint32_t pid, uint64_t identity) {
    std::lock_guard lock(lock_);
    identities_[pid] = identity;
}

void TableProcessList::set(std::vector<ProcessEntry> processes) {
    std::lock_guard lock(lock_);
    // Replaces the whole table but keeps identities_, so an id that is listed again later has its
    // earlier identity back.
    processes_ = std::move(processes);
}

ThreadTaskRunner::~ThreadTaskRunner() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(lock_);
        // The threads are moved out under the lock and joined outside it, so lock_ is not held
        // while tasks finish.
        threads.swap(threads_);
    }
    // Blocks until every task returns, so whatever the tasks refer to must live until then.
    for (std::thread& thread : threads) thread.join();
}

// The task starts right away and may finish before post returns. Its thread object is kept until
// the destructor, because destroying a joinable std::thread would end the program.
bool ThreadTaskRunner::post(std::function<void()> task) {
    std::thread thread([task = std::move(task)] {
        set_current_thread_name("task");
        task();
    });
    std::lock_guard lock(lock_);
    threads_.push_back(std::move(thread));
    return true;
}

}  // namespace quom::fake
