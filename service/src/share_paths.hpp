#pragma once

// The paths of share links ("/s/<id>", its audio "/s/<id>.mp3", its picture "/s/<id>.png"
// and its play count "/s/<id>/play") and what of a path may be logged. Pure functions, so they can be fuzzed
// on their own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quom::service {

// Upload ids: 16 of 0-9 and a-z, as new_id makes them.
inline constexpr size_t kShareIdLength = 16;

// The routes' patterns for the HTTP library; the id is the first group.
inline constexpr const char* kSharePagePattern = R"(/s/([0-9a-z]{16}))";
inline constexpr const char* kShareAudioPattern = R"(/s/([0-9a-z]{16})\.mp3)";
inline constexpr const char* kShareImagePattern = R"(/s/([0-9a-z]{16})\.png)";
inline constexpr const char* kSharePlayPattern = R"(/s/([0-9a-z]{16})/play)";

bool is_share_id(std::string_view id);

struct SharePath {
    enum class Kind { Page, Audio, Image, Play };
    Kind kind = Kind::Page;
    std::string id;
    bool operator==(const SharePath&) const = default;
};

// The share link a whole path names (exactly as the patterns above match it); nullopt for
// any other path.
std::optional<SharePath> parse_share_path(std::string_view path);
// The path of a share link with a valid id.
std::string share_path(const SharePath& link);

// The path for logs: secrets inside paths (Discord sign-in states) are cut off.
std::string loggable_path(const std::string& path);

}  // namespace quom::service
