#pragma once

// What the pages may load and where they may go.

#include <string>
#include <string_view>

namespace quom::shell {

// The origin the two pages are served from.
inline constexpr std::string_view kPageOrigin = "quom://localhost";
// Where the avatars of accounts linked to Discord are served from.
inline constexpr std::string_view kAvatarOrigin = "https://cdn.discordapp.com";

// The pages' content security policy, directives in a fixed order. `service_origin` (the
// QUOM Service's "scheme://host[:port]") is the one web origin the pages may request and
// load images from, beside the avatar host.
std::string content_security_policy(std::string_view service_origin);

// True for a URL of one of the shell's own pages.
bool is_shell_page(std::string_view uri);

enum class NavigationChoice {
    Allow,          // a page of the bundle
    OpenInBrowser,  // an http:// or https:// link: the user's browser, never the view
    Refuse,         // anything else
};
NavigationChoice choose_navigation(std::string_view uri);

}  // namespace quom::shell
