#include "quom/thread_name.hpp"

#include <windows.h>

#include <string>

namespace quom {

void set_current_thread_name(std::string_view name) {
    // Windows takes the name in UTF-16 and keeps it whole.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), units);
    ::SetThreadDescription(::GetCurrentThread(), wide.c_str());
}

}  // namespace quom
