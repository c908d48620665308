/*
 * Reads whole files and replaces files in one step. A write fills a temporary file beside the
 * target, closes it and renames it over the target, so readers see the old content or the new, not
 * a mixture. With Durability::Synced the file is pushed to disk before the rename and its folder
 * after it. Temporary names follow a fixed pattern, so leftovers of an interrupted write can be
 * recognised and removed later.
 */
#include "quom/files.hpp"

#include "file_sync.hpp"
#include "quom/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace quom {

namespace fs = std::filesystem;

namespace {

// Used both to build and to recognise temporary names; changing it would leave older leftovers
// unrecognised.
constexpr std::string_view kTemporaryMark = ".tmp-";

// Must be called straight after the failing call, before another one overwrites errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// ".name.tmp-<process>-<sequence>" beside `path`: hidden, so no file manager or listing
// shows it, and a name no other writer in this process or another one uses at the same
// moment; in the same folder, so the rename into place never crosses a file system.
fs::path temporary_beside(const fs::path& path) {
    // The token is drawn once per process; the atomic counter keeps threads of that process apart.
    static const uint64_t process_token = std::random_device{}();
    static std::atomic<uint64_t> sequence{0};
    std::string name = ".";
    name += path.filename().string();
    name += kTemporaryMark;
    name += std::to_string(process_token);
    name += '-';
    name += std::to_string(sequence.fetch_add(1));
    return path.parent_path() / name;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file a temporary name was made for ("voice.wav" of ".voice.wav.tmp-12-3" and of
// the older "voice.wav.tmp-12-3"); nullopt when the name is no temporary name of ours.
std::optional<std::string_view> temporary_target(std::string_view name) {
    // The last mark is the one that counts, so a target that contains ".tmp-" itself still works:
    // "a.tmp-b.tmp-1-2" gives "a.tmp-b".
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view token = name.substr(mark + kTemporaryMark.size());
    const size_t dash = token.find('-');
    if (dash == std::string_view::npos || !all_digits(token.substr(0, dash)) || !all_digits(token.substr(dash + 1))) {
        return std::nullopt;
    }
    std::string_view target = name.substr(0, mark);
    // Only one dot is the added one: "..cfg.tmp-1-2" was made for ".cfg".
    if (target.starts_with('.')) target.remove_prefix(1);
    if (target.empty()) return std::nullopt;
    return target;
}

// Closes the file if the writer leaves early, for example when fill throws; the normal path closes
// it by hand to see the result.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string system_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// Invalid UTF-8 is repaired for display, so the text may differ from the real name on disk.
std::string path_text(const fs::path& path) { return utf8_repaired(path.string()); }

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // Only the input stream is checked: copying an empty file sets the fail bit on out, yet it
    // must yield an empty string and not nullopt.
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

Result<void> write_file_atomic(const fs::path& path, const FileFiller& fill, Durability durability) {
    const fs::path temporary = temporary_beside(path);
    std::unique_ptr<std::FILE, FileCloser> file(open_file_for_writing(temporary));
    if (!file) return Error{system_error_text(last_error())};
    std::error_code error;
    if (!fill(file.get())) error = last_error();
    // Moves the C library's buffer to the system; sync_file would otherwise miss bytes still held
    // in the process.
    if (std::fflush(file.get()) != 0 && !error) error = last_error();
    if (durability == Durability::Synced && !error) error = sync_file(file.get());
    // release keeps the deleter from closing a second time. The file is closed before the rename
    // because Windows may refuse to rename an open file, and a delayed write error can still
    // surface here.
    if (std::fclose(file.release()) != 0 && !error) error = last_error();
    if (!error) fs::rename(temporary, path, error);
    if (error) {
        // A separate code, so that the clean-up does not overwrite the error to be reported.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        // A failed write without a reason of its own (a short write) is a full disk.
        if (error.value() == 0) error = std::make_error_code(std::errc::no_space_on_device);
        return Error{system_error_text(error)};
    }
    // The rename is a change to the folder, so it needs its own sync. A bare file name has an
    // empty parent, meaning the current folder. If this step fails, an error is returned although
    // the new file is already in place.
    if (durability == Durability::Synced) return sync_folder(path.parent_path().empty() ? "." : path.parent_path());
    return {};
}

Result<void> write_file_atomic(const fs::path& path, std::span<const std::byte> bytes, Durability durability) {
    return write_file_atomic(
        path,
        [bytes](std::FILE* file) {
            // An empty span may hold a null pointer, so fwrite is skipped; the result is an empty
            // file.
            return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        },
        durability);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view text, Durability durability) {
    return write_file_atomic(path, std::as_bytes(std::span(text.data(), text.size())), durability);
}

Result<void> sync_folder(const fs::path& folder) {
    if (std::error_code error = sync_folder_entries(folder)) return Error{system_error_text(error)};
    return {};
}

bool is_temporary_name_of(std::string_view name, std::string_view target) {
    auto made_for = temporary_target(name);
    return made_for && *made_for == target;
}

bool is_temporary_name(std::string_view name) { return temporary_target(name).has_value(); }

// Looks only at this folder, not below it, and returns what was really deleted; a folder that
// cannot be opened gives an empty list. The names do not show whether their writer is still at
// work, so call it when no write into the folder is under way.
std::vector<fs::path> remove_temporary_files(const fs::path& folder) {
    std::vector<fs::path> removed;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!is_temporary_name(it->path().filename().string())) continue;
        std::error_code ignored;
        // is_regular_file follows links, so links are ruled out first; folders with a matching
        // name are left alone as well.
        if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
        if (fs::remove(it->path(), ignored)) removed.push_back(it->path());
    }
    return removed;
}

}  // namespace quom
