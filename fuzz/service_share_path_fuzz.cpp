// Whatever path a request names: the Service's reading of share-link paths agrees with
// the route patterns the HTTP library matches, a link it reads names the same path again,
// and a Discord sign-in state inside a path never reaches the log.
#include "share_paths.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace {

using namespace quom::service;

// The link a route pattern matches in the whole path, as the router reads it.
std::optional<SharePath> routed(const std::string& path) {
    static const std::regex page(kSharePagePattern);
    static const std::regex audio(kShareAudioPattern);
    static const std::regex image(kShareImagePattern);
    static const std::regex play(kSharePlayPattern);
    std::smatch match;
    if (std::regex_match(path, match, page)) return SharePath{SharePath::Kind::Page, match[1].str()};
    if (std::regex_match(path, match, audio)) return SharePath{SharePath::Kind::Audio, match[1].str()};
    if (std::regex_match(path, match, image)) return SharePath{SharePath::Kind::Image, match[1].str()};
    if (std::regex_match(path, match, play)) return SharePath{SharePath::Kind::Play, match[1].str()};
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string path(reinterpret_cast<const char*>(data), size);
    const auto link = parse_share_path(path);
    if (link != routed(path)) std::abort();
    if (link) {
        if (!is_share_id(link->id)) std::abort();
        if (share_path(*link) != path) std::abort();
    }
    // The sign-in state is whatever follows the poll route's prefix: none of it is logged.
    const std::string poll = "/api/auth/poll/";
    const std::string logged = loggable_path(path);
    if (path.starts_with(poll) ? logged != poll + "\xE2\x80\xA6" : logged != path) std::abort();
    return 0;
}
