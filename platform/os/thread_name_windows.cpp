#include "quom/thread_name.hpp"

#include <windows.h>

#include <string>

namespace quom {

namespace {

// SetThreadDescription (Windows 10, version 1607 and later), looked up at run time: older
// systems and some SDKs' headers lack it, and a thread without a name still works.
using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionCall set_thread_description() {
    static const auto call = reinterpret_cast<SetThreadDescriptionCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    return call;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    const SetThreadDescriptionCall describe = set_thread_description();
    if (describe == nullptr) return;
    // Windows takes the name in UTF-16 and keeps it whole.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), units);
    describe(::GetCurrentThread(), wide.c_str());
}

}  // namespace quom
