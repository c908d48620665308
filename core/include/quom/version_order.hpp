#pragma once

// Release versions in semantic-version order: 1.2.3 < 1.2.4-beta.2 < 1.2.4-rc.1 < 1.2.4.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

struct ReleaseVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> prerelease;  // the dot-separated parts after '-'; empty for a release
};

// "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]", an optional leading 'v'; build data is read
// and ignored. Nothing for any other text.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// A pre-release sorts before its release; numeric parts compare as numbers and sort
// before alphanumeric ones; a longer list of equal parts sorts after a shorter one.
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace quom
