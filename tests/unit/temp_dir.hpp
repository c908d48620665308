/*
 * Ties a randomly named scratch folder to the lifetime of one object.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace quom::test {

// A fresh folder under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("quom-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload does not throw when a file cannot be removed; an exception
        // leaving a destructor would end the test program.
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would share one path, and the first destroyed would delete the other's folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quom::test
