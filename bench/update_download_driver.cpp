// Downloads one signed file the way the updater does (libcurl, the minisign check fed as
// the bytes arrive) and prints the seconds it took. bench/update_download.sh drives it.
//
//   update_download_driver URL SIGNATURE_FILE PUBLIC_KEY_FILE OUTPUT_FILE

#include "curl_updater.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    auto key = quom::parse_minisign_key(read_file(argv[3]));
    auto signature = quom::parse_minisign_signature(read_file(argv[2]));
    if (!key || !signature) {
        std::fprintf(stderr, "unreadable key or signature\n");
        return 1;
    }
    std::filesystem::remove(argv[4]);
    const auto start = std::chrono::steady_clock::now();
    auto done = quom::linux_platform::download_signed(argv[1], *key, *signature, argv[4],
                                                      [](uint64_t, std::optional<uint64_t>) {}, {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    std::printf("%.4f\n", took.count());
    return 0;
}
