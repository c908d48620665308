/*
 * Builds the address that starts a Discord sign-in and, once a code has come back, turns it into a
 * user with two blocking requests. The first posts the code for an access token, the second reads
 * the user with that token, and a failed request or unusable reply ends the call with an Error.
 * The token stays inside the call; only the user's details are returned.
 */
#include "discord.hpp"

#include "quom/json.hpp"

#include <httplib.h>

namespace quom::service {
namespace {

// "https://host:port/prefix" -> ("https://host:port", "/prefix")
std::pair<std::string, std::string> split_base(const std::string& base) {
    auto scheme_end = base.find("://");
    auto path_start = scheme_end == std::string::npos ? std::string::npos : base.find('/', scheme_end + 3);
    std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
    std::string prefix = path_start == std::string::npos ? "" : base.substr(path_start);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    return {origin, prefix};
}

// JSON null counts as missing here, so a user without an avatar or global name gives empty text.
std::string text_field(const Json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_string()) return {};
    return object[key].get<std::string>();
}

}  // namespace

std::string url_encoded(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a byte above 127 could be negative as plain char and index outside hex. A
    // space (0x20) becomes %20, and é, two bytes in UTF-8, becomes %C3%A9.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The same redirect_uri has to go to discord_user_for_code later, since OAuth2 compares the two.
std::string discord_authorize_url(const DiscordSettings& settings, const std::string& redirect_uri,
                                  const std::string& state) {
    std::string base = settings.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/oauth2/authorize?response_type=code&client_id=" + url_encoded(settings.client_id) +
           "&scope=identify%20email&redirect_uri=" + url_encoded(redirect_uri) + "&state=" + url_encoded(state) +
           "&prompt=consent";
}

Result<DiscordUser> discord_user_for_code(const DiscordSettings& settings, const std::string& redirect_uri,
                                          const std::string& code) {
    auto [origin, prefix] = split_base(settings.base_url);
    // The client takes scheme, host and port only, so the prefix is put before each path instead.
    httplib::Client client(origin);
    client.set_connection_timeout(10);
    client.set_read_timeout(15);
    client.set_write_timeout(15);

    // The library encodes form values itself; passing them through url_encoded first would encode
    // them twice.
    httplib::Params form{{"grant_type", "authorization_code"},
                         {"code", code},
                         {"redirect_uri", redirect_uri},
                         {"client_id", settings.client_id},
                         {"client_secret", settings.client_secret}};
    auto exchanged = client.Post((prefix + "/api/oauth2/token").c_str(), form);
    if (!exchanged) return Error{"Discord did not answer: " + httplib::to_string(exchanged.error())};
    if (exchanged->status != 200)
        return Error{"Discord refused the code (status " + std::to_string(exchanged->status) + ")"};
    auto token_reply = parse_json_strict(exchanged->body);
    if (!token_reply || !token_reply->is_object()) return Error{"Discord's token reply is not JSON"};
    std::string access_token = text_field(*token_reply, "access_token");
    if (access_token.empty()) return Error{"Discord's token reply has no access token"};

    httplib::Headers headers{{"Authorization", "Bearer " + access_token}};
    auto me = client.Get((prefix + "/api/users/@me").c_str(), headers);
    if (!me) return Error{"Discord did not answer: " + httplib::to_string(me.error())};
    if (me->status != 200) return Error{"Discord refused to name the user (status " + std::to_string(me->status) + ")"};
    auto user = parse_json_strict(me->body);
    if (!user || !user->is_object()) return Error{"Discord's user reply is not JSON"};

    DiscordUser found;
    found.id = text_field(*user, "id");
    if (found.id.empty()) return Error{"Discord's user reply has no id"};
    found.name = text_field(*user, "global_name");
    if (found.name.empty()) found.name = text_field(*user, "username");
    std::string avatar = text_field(*user, "avatar");
    if (!avatar.empty()) {
        std::string cdn = settings.cdn_url;
        while (!cdn.empty() && cdn.back() == '/') cdn.pop_back();
        found.avatar = cdn + "/avatars/" + url_encoded(found.id) + "/" + url_encoded(avatar) + ".png";
    }
    // Only the JSON value true counts; otherwise the email stays empty, so callers never get an
    // address Discord has not confirmed.
    if (user->contains("verified") && (*user)["verified"] == true) found.email = text_field(*user, "email");
    return found;
}

}  // namespace quom::service
