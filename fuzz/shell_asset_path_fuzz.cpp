// Whatever path an asset: URL names: it decodes to an absolute path without NUL that
// reads back the same from its escaped form, and the asset scope serves only files whose
// real path lies inside the allowed folder, whatever ".." and links the path goes through.
#include "escaped.hpp"
#include "asset_scope.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace quom::shell;

// A folder the scope allows, beside a file it must never serve, reachable through "..",
// a link to the file and a link to the folder above:
//   root/allowed/{a.wav, sub/b.wav, out_link -> ../outside.wav, up_link -> ..}, root/outside.wav
struct Tree {
    fs::path root;
    fs::path allowed;
    AssetScope scope;

    Tree() {
        std::string pattern = (fs::temp_directory_path() / "quom-asset-fuzz.XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = fs::canonical(pattern);
        allowed = root / "allowed";
        fs::create_directories(allowed / "sub");
        std::ofstream(allowed / "a.wav") << "a";
        std::ofstream(allowed / "sub" / "b.wav") << "b";
        std::ofstream(root / "outside.wav") << "outside";
        fs::create_symlink("../outside.wav", allowed / "out_link");
        fs::create_directory_symlink("..", allowed / "up_link");
        scope.allow(allowed);
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// A path of every byte escaped.
std::string escaped_path(std::string_view bytes) { return "/" + quom::fuzz::escaped_whole(bytes); }

void check_served(const Tree& tree, const fs::path& requested) {
    const auto served = tree.scope.resolve(requested);
    if (!served) return;
    if (!is_inside(*served, tree.allowed) || !fs::exists(*served)) std::abort();
    if (*served == tree.root / "outside.wav") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Tree tree;
    const std::string_view url_path(reinterpret_cast<const char*>(data), size);
    const auto path = asset_path_from_url_path(url_path);
    if (!path) return 0;
    const std::string text = path->string();
    if (!path->is_absolute() || text.find('\0') != std::string::npos) std::abort();
    if (asset_path_from_url_path(escaped_path(text)) != path) std::abort();
    check_served(tree, *path);
    // The same path below the allowed folder: "..", links and escapes from there.
    check_served(tree, tree.allowed / text.substr(1));
    return 0;
}
