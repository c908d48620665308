#include "quom/files.hpp"

#include "quom/text.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <random>

namespace quom {

namespace fs = std::filesystem;

std::string system_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string path_text(const fs::path& path) {
    return utf8_repaired(path.string());
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

static std::error_code last_error() {
    return {errno, std::generic_category()};
}

Result<void> write_file_atomic(const fs::path& path, std::span<const std::byte> bytes) {
    // A name no other writer in this process or another one uses at the same moment.
    static const uint64_t process_token = std::random_device{}();
    static std::atomic<uint64_t> sequence{0};
    fs::path temporary = path;
    temporary += ".tmp-" + std::to_string(process_token) + "-" + std::to_string(sequence.fetch_add(1));

    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return Error{system_error_text(last_error())};
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::error_code error = written ? std::error_code{} : last_error();
    if (std::fflush(file) != 0 && !error) error = last_error();
    if (std::fclose(file) != 0 && !error) error = last_error();
    if (error) {
        std::remove(temporary.c_str());
        return Error{system_error_text(error)};
    }
    std::error_code rename_error;
    fs::rename(temporary, path, rename_error);
    if (rename_error) {
        std::remove(temporary.c_str());
        return Error{system_error_text(rename_error)};
    }
    return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view text) {
    return write_file_atomic(path, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace quom
