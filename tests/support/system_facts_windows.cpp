/*
 * Lists this process's thread names by walking a system-wide thread snapshot and asking Windows
 * for each thread's description, converted to UTF-8. The file size limit and the POSIX shell are
 * only reported as unsupported, with the reason a skipped test gives.
 */
#include "system_facts.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include <memory>

namespace quom::test {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string utf8_of(const wchar_t* wide) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The length includes the terminating zero: "ab" gives 3, an empty string 1 and a failed
    // conversion 0.
    if (bytes <= 1) return {};
    std::string text(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return text;
}

// GetThreadDescription, looked up at run time as the program looks up its counterpart.
using GetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetThreadDescriptionCall get_thread_description() {
    // Looked up once, on the first call; null where kernel32.dll does not export it, and
    // thread_names then returns an empty set.
    static const auto call = reinterpret_cast<GetThreadDescriptionCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    return call;
}

}  // namespace

std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    const GetThreadDescriptionCall describe = get_thread_description();
    if (describe == nullptr) return names;
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return names;
    const DWORD process = ::GetCurrentProcessId();
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        // A thread snapshot covers every process whatever process id it is given, so other
        // processes' threads are dropped here.
        if (entry.th32OwnerProcessID != process) continue;
        const UniqueHandle thread(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        // The thread may have ended since the snapshot was taken.
        if (!thread) continue;
        PWSTR description = nullptr;
        if (SUCCEEDED(describe(thread.get(), &description)) && description != nullptr) {
            names.insert(utf8_of(description));
            ::LocalFree(description);
        }
    }
    return names;
}

// Windows has no limit of this kind to set.
FileSizeLimit::FileSizeLimit(uint64_t) {}
// Nothing was changed, so nothing is restored; applied() stays false.
FileSizeLimit::~FileSizeLimit() = default;

std::optional<std::string_view> FileSizeLimit::unsupported() {
    return "Windows has no per-process file size limit to stand in for a full disk";
}

std::optional<std::string_view> posix_shell_missing() {
    return "the comparison runs a Linux command-line tool through a POSIX shell";
}

}  // namespace quom::test
