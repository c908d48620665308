#pragma once

// What the tests read from, or ask of, the operating system: one file per OS behind this
// header, picked by the build. Where an OS has no way to do a thing, the test that needs
// it is skipped with the reason given here.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quom::test {

// The names of this process's threads, as process monitors show them.
std::multiset<std::string> thread_names();

// For the life of the guard, every write past `bytes` into one file fails, as on a disk
// that fills up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool applied() const { return applied_; }
    // Why this system cannot set such a limit at all; nullopt where it can.
    static std::optional<std::string_view> unsupported();

private:
    uint64_t saved_current_ = 0;
    void (*saved_handler_)(int) = nullptr;
    bool applied_ = false;
};

// Why this system cannot run the POSIX shell commands a test compares against (`lame`,
// `soxi`); nullopt where it can.
std::optional<std::string_view> posix_shell_missing();

}  // namespace quom::test
