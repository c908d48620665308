#pragma once

// Discord sign-in (OAuth2 authorisation code): where to send the browser, how to turn
// the returned code into the user's Discord identity. Every address starts with the
// configured base URL, so a stand-in provider can play Discord in tests.

#include "quom/result.hpp"

#include <string>

namespace quom::service {

struct DiscordSettings {
    std::string client_id;
    std::string client_secret;
    std::string base_url;  // https://discord.com
    std::string cdn_url;   // https://cdn.discordapp.com
};

struct DiscordUser {
    std::string id;
    std::string name;    // global name, else user name
    std::string avatar;  // full image URL, or empty
    std::string email;   // only when Discord has verified it, else empty
};

std::string discord_authorize_url(const DiscordSettings& settings, const std::string& redirect_uri,
                                  const std::string& state);

// Exchanges the code for an access token, then reads the user. Blocking; no lock may be held.
Result<DiscordUser> discord_user_for_code(const DiscordSettings& settings, const std::string& redirect_uri,
                                          const std::string& code);

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string url_encoded(const std::string& text);

}  // namespace quom::service
