/*
 * Recognises and builds the paths of share links and shortens paths for logs. Parsing strips the
 * prefix, checks the id and then compares the remainder with the known suffixes; share_path joins
 * the same pieces again, so a valid link survives the round trip.
 */
#include "share_paths.hpp"

#include <algorithm>

namespace quom::service {

namespace {

constexpr std::string_view kPrefix = "/s/";
constexpr std::string_view kAudioSuffix = ".mp3";
constexpr std::string_view kImageSuffix = ".png";
constexpr std::string_view kPlaySuffix = "/play";
constexpr std::string_view kPollPrefix = "/api/auth/poll/";

}  // namespace

bool is_share_id(std::string_view id) {
    return id.size() == kShareIdLength &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::optional<SharePath> parse_share_path(std::string_view path) {
    if (!path.starts_with(kPrefix)) return std::nullopt;
    path.remove_prefix(kPrefix.size());
    if (path.size() < kShareIdLength || !is_share_id(path.substr(0, kShareIdLength))) return std::nullopt;
    SharePath link{SharePath::Kind::Page, std::string(path.substr(0, kShareIdLength))};
    // The remainder must equal a suffix exactly. ".mp3" gives Audio, while a trailing slash or a
    // seventeenth id character matches nothing.
    const std::string_view rest = path.substr(kShareIdLength);
    if (rest.empty()) return link;
    if (rest == kAudioSuffix) {
        link.kind = SharePath::Kind::Audio;
        return link;
    }
    if (rest == kImageSuffix) {
        link.kind = SharePath::Kind::Image;
        return link;
    }
    if (rest == kPlaySuffix) {
        link.kind = SharePath::Kind::Play;
        return link;
    }
    return std::nullopt;
}

std::string share_path(const SharePath& link) {
    std::string path = std::string(kPrefix) + link.id;
    if (link.kind == SharePath::Kind::Audio) path += kAudioSuffix;
    if (link.kind == SharePath::Kind::Image) path += kImageSuffix;
    if (link.kind == SharePath::Kind::Play) path += kPlaySuffix;
    return path;
}

std::string loggable_path(const std::string& path) {
    // Everything after the prefix is replaced, so the log shows "/api/auth/poll/…"; other paths
    // are returned whole.
    if (path.starts_with(kPollPrefix)) return std::string(kPollPrefix) + "…";
    return path;
}

}  // namespace quom::service
