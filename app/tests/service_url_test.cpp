/*
 * Checks how the service's base URL is picked from an override or the build's setting, and how a
 * URL is cut down to its origin or refused.
 */
#include "service_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quom::shell {
namespace {

TEST(ServiceUrl, TheEnvironmentOverridesTheBuiltInUrlWhenItIsUsable) {
    // The trailing slash is dropped, so the result carries no path.
    EXPECT_EQ(service_base_url("https://quom.example.org/"), "https://quom.example.org");
    EXPECT_EQ(service_base_url("http://127.0.0.1:9000"), "http://127.0.0.1:9000");
    // Unset, empty or not an http(s) URL: the build's own setting.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "ftp://x.org", "quom.example.org"}) {
        // Comparing with built_in_service_url() keeps the test valid whatever URL the build sets.
        EXPECT_EQ(service_base_url(unusable), built_in_service_url()) << (unusable ? unusable : "(unset)");
    }
}

TEST(ServiceUrl, OriginIsSchemeHostAndPortOnly) {
    struct Case {
        const char* url;
        std::optional<std::string> origin;
    };
    // Brackets and port survive the cut, while user info, a space or semicolon after the host, or
    // an empty host gives nullopt, not a shortened origin.
    const Case cases[] = {
        {"https://quom.example.org/api/me", "https://quom.example.org"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://[::1]:8787/x?y", "http://[::1]:8787"},
        {"https://user@evil.example/", std::nullopt},
        {"https://a.example; script-src *", std::nullopt},
        {"https://", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace quom::shell
