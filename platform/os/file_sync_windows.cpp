#include "file_sync.hpp"

#include <io.h>
#include <windows.h>

namespace quom {

std::FILE* open_file_for_writing(const std::filesystem::path& path) {
    // The wide name, so a path in any script opens as it is spelled.
    return ::_wfopen(path.c_str(), L"wb");
}

std::error_code sync_file(std::FILE* file) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return {EBADF, std::generic_category()};
    if (!::FlushFileBuffers(handle)) return {static_cast<int>(::GetLastError()), std::system_category()};
    return {};
}

std::error_code sync_folder_entries(const std::filesystem::path&) {
    // NTFS journals a folder's entries itself, and Windows has no call that pushes the
    // entries of one folder: the renamed file's own flush is what there is to do.
    return {};
}

}  // namespace quom
