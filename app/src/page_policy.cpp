/*
 * Composes the pages' content security policy as one string and sorts link targets by plain prefix
 * tests, the shell's own pages first; nothing here keeps state.
 */
#include "page_policy.hpp"

namespace quom::shell {

std::string content_security_policy(std::string_view service_origin) {
    const std::string service(service_origin);
    std::string policy;
    policy += "default-src 'self'; ";
    policy += "img-src 'self' data: " + service + " " + std::string(kAvatarOrigin) + "; ";
    policy += "style-src 'self' 'unsafe-inline'; ";
    policy += "font-src 'self'; ";
    policy += "media-src 'self' blob: asset: asset://localhost; ";
    policy += "connect-src ipc: ipc://localhost asset: asset://localhost " + service;
    return policy;
}

bool is_shell_page(std::string_view uri) {
    return uri.starts_with(kPageOrigin) && uri.substr(kPageOrigin.size()).starts_with('/');
}

NavigationChoice choose_navigation(std::string_view uri) {
    if (is_shell_page(uri)) return NavigationChoice::Allow;
    // The same exact, lower-case test as the open_url command.
    if (uri.starts_with("https://") || uri.starts_with("http://")) return NavigationChoice::OpenInBrowser;
    return NavigationChoice::Refuse;
}

}  // namespace quom::shell
