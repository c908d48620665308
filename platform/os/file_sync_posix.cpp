/*
 * Pushes a file's data or a folder's entries to disk with fsync, handing back errno on failure.
 */
#include "file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quom {

std::FILE* open_file_for_writing(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }

// Bytes still in the stdio buffer aren't covered, so fflush must come first.
std::error_code sync_file(std::FILE* file) {
    if (::fsync(::fileno(file)) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code sync_folder_entries(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code error;
    // Saves errno before close can overwrite it.
    if (::fsync(fd) != 0) error = {errno, std::generic_category()};
    ::close(fd);
    return error;
}

}  // namespace quom
