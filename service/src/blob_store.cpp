/*
 * Keeps blobs as plain files under one root folder. put() fills a temporary file, syncs it and
 * renames it, and the name it returns is how the blob is found again. read(), size() and remove()
 * take that name back and check it with valid_blob_name() before path_of() turns it into a path.
 * The object holds nothing but the root path.
 */
#include "blob_store.hpp"

#include "secrets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quom::service {
namespace {

// Reads errno, so it must run before any close or unlink that may change it.
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class DiskBlobStore final : public BlobStore {
public:
    explicit DiskBlobStore(std::filesystem::path root) : root_(std::move(root)) {}

    Result<std::string> put(std::string_view bytes) override {
        std::error_code error;
        std::filesystem::create_directories(root_ / "tmp", error);
        const std::string name = new_id(kBlobNameLength);
        const auto final_path = path_of(name);
        std::filesystem::create_directories(final_path.parent_path(), error);
        if (error) return Error{"cannot create " + final_path.parent_path().string() + ": " + error.message()};
        const auto temp_path = root_ / "tmp" / (name + ".part");
        int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0) return Error{os_error("cannot create " + temp_path.string())};
        size_t written = 0;
        // write() may take only part of the bytes, so each round goes on from `written`. An empty
        // blob skips the loop and becomes an empty file.
        while (written < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                auto failure = os_error("cannot write " + temp_path.string());
                ::close(fd);
                ::unlink(temp_path.c_str());
                return Error{failure};
            }
            written += static_cast<size_t>(n);
        }
        // On disk before the record that points at it is written.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            auto failure = os_error("cannot write " + temp_path.string());
            ::unlink(temp_path.c_str());
            return Error{failure};
        }
        // rename() works only within one file system, so tmp has to stay on the same one as the
        // blob folders.
        if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
            auto failure = os_error("cannot rename into " + final_path.string());
            ::unlink(temp_path.c_str());
            return Error{failure};
        }
        return name;
    }

    Result<std::string> read(const std::string& name, uint64_t offset, uint64_t length) override {
        if (!valid_blob_name(name)) return Error{"no such blob"};
        std::ifstream file(path_of(name), std::ios::binary);
        if (!file) return Error{"no such blob"};
        file.seekg(static_cast<std::streamoff>(offset));
        std::string bytes(length, '\0');
        file.read(bytes.data(), static_cast<std::streamsize>(length));
        // gcount() is what was really read: offset 90 and length 20 on a 100-byte blob give 10
        // bytes, and an offset at the end gives an empty string, not an error.
        bytes.resize(static_cast<size_t>(file.gcount()));
        return bytes;
    }

    Result<uint64_t> size(const std::string& name) override {
        if (!valid_blob_name(name)) return Error{"no such blob"};
        std::error_code error;
        auto bytes = std::filesystem::file_size(path_of(name), error);
        if (error) return Error{"no such blob"};
        return static_cast<uint64_t>(bytes);
    }

    Result<void> remove(const std::string& name) override {
        if (!valid_blob_name(name)) return Error{"no such blob"};
        std::error_code error;
        std::filesystem::remove(path_of(name), error);
        if (error) return Error{"cannot remove blob: " + error.message()};
        return {};
    }

    Result<void> check() override {
        std::error_code error;
        std::filesystem::create_directories(root_ / "tmp", error);
        if (error) return Error{"cannot create " + (root_ / "tmp").string() + ": " + error.message()};
        // Creating a file in a folder needs both write and search permission on it.
        if (::access((root_ / "tmp").c_str(), W_OK | X_OK) != 0)
            return Error{os_error("cannot write " + root_.string())};
        return {};
    }

private:
    // Two characters of 36 kinds spread the blobs over at most 1296 folders instead of filling
    // one.
    std::filesystem::path path_of(const std::string& name) const { return root_ / name.substr(0, 2) / name; }

    const std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<BlobStore> make_disk_blob_store(std::filesystem::path root) {
    return std::make_unique<DiskBlobStore>(std::move(root));
}

// Digits and lower-case letters leave no room for a slash or a dot, so a valid name cannot lead
// path_of() out of the root.
bool valid_blob_name(const std::string& name) {
    if (name.size() != kBlobNameLength) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

}  // namespace quom::service
