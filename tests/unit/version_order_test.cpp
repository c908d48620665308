// Release versions compare in semantic-version order, pre-releases included.

#include "quom/version_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quom {
namespace {

// Reduces the comparison to -1, 0 or 1 so that it can be compared with a number in the table. The
// 99 is none of these, so text that does not parse fails the case without an empty result being
// read.
int order(const char* a, const char* b) {
    auto x = parse_release_version(a);
    auto y = parse_release_version(b);
    EXPECT_TRUE(x && y) << a << " " << b;
    if (!x || !y) return 99;
    auto c = compare_versions(*x, *y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Number parts compare as numbers, so 0.2.1 is below 0.10.0 and beta.2 below beta.11, where text
// order would say the opposite. A pre-release ranks below its release, and a leading v or a build
// suffix makes no difference.
TEST(VersionOrder, FollowsSemanticVersions) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"0.2.1", "0.2.1", 0},
        {"0.2.2", "0.2.1", 1},
        {"0.2.1", "0.10.0", -1},
        {"1.0.0", "0.99.99", 1},
        {"0.2.1", "v0.2.1", 0},
        {"0.2.1+build.7", "0.2.1", 0},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta", "1.0.0-alpha", 1},
        {"1.0.0-rc.1", "0.9.9", 1},
        {"10.0.0", "9.0.0", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(VersionOrder, AscendingReleasesSortInOneChain) {
    const std::vector<std::string> ascending = {
        "0.2.1",       "0.2.10",        "0.10.0-alpha",   "0.10.0-alpha.1", "0.10.0-alpha.beta",
        "0.10.0-beta", "0.10.0-beta.2", "0.10.0-beta.11", "0.10.0-rc.1",    "0.10.0",
        "1.0.0"};
    // Eleven versions make ten neighbouring pairs, and each is compared in both directions, so a
    // comparison that is not symmetric is noticed too.
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_release_version(ascending[i]);
        auto b = parse_release_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_TRUE(compare_versions(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_versions(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_TRUE(compare_versions(*parse_release_version("1.2.3+build.5"), *parse_release_version("v1.2.3")) == 0);
}

// Exactly three numbers are required, without leading zeros, signs or spaces. A suffix that is
// announced by - or + must not be empty, nor may one of its dotted parts be.
TEST(VersionOrder, RefusesWhatIsNotAVersion) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                             " 1.2.3", "1.2.-3", "-1.2.3"}) {
        EXPECT_FALSE(parse_release_version(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace quom
