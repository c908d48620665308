/*
 * Settles which base URL a run uses and cuts http(s) URLs down to their origin. url_origin is also
 * the test an environment value must pass before service_base_url takes it; a value that fails
 * falls back silently to the built-in URL.
 */
#include "service_url.hpp"

#ifndef QUOM_SERVICE_URL
#error "QUOM_SERVICE_URL is set by the build"
#endif

namespace quom::shell {

std::string_view built_in_service_url() { return QUOM_SERVICE_URL; }

std::optional<std::string> url_origin(std::string_view url) {
    std::string_view scheme;
    if (url.starts_with("https://"))
        scheme = "https://";
    else if (url.starts_with("http://"))
        scheme = "http://";
    else
        return std::nullopt;
    const std::string_view rest = url.substr(scheme.size());
    // Without a path, find_first_of gives npos and substr keeps the whole rest; "host:8443/a?b"
    // gives "host:8443".
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return std::nullopt;
    // Only host[:port]: user information or odd characters would make the policy wrong.
    for (const char c : authority) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '-' || c == ':' || c == '[' || c == ']';
        if (!allowed) return std::nullopt;
    }
    return std::string(scheme) + std::string(authority);
}

static std::string without_trailing_slashes(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

std::string service_base_url(const char* environment_value) {
    // The null test comes first because a string_view cannot be made from a null pointer.
    if (environment_value != nullptr && url_origin(environment_value)) {
        return without_trailing_slashes(environment_value);
    }
    return without_trailing_slashes(std::string(built_in_service_url()));
}

}  // namespace quom::shell
