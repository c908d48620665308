// Sign-in by mailed code or by Discord, and sign-out.

#include "discord.hpp"
#include "json_bodies.hpp"
#include "request_text.hpp"
#include "route_support.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "share_page.hpp"
#include "store.hpp"

#include "quom/text.hpp"

#include <httplib.h>

#include <regex>

namespace quom::service {
namespace {

// Both halves of the Discord sign-in take their settings from here, so the authorize link and the
// code exchange name the same client.
DiscordSettings discord_settings(const Config& config) {
    return DiscordSettings{config.discord_client_id, config.discord_client_secret, config.discord_base_url,
                           config.discord_cdn_url};
}

}  // namespace

// Finds the user by the hash of the bearer token. A missing, malformed or unknown token gives
// none, which callers answer with 401; a failed lookup throws instead, so a database fault is not
// mistaken for being signed out.
std::optional<User> Service::authenticate(const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    // The match is exact, so "bearer abc" is refused; the 7 below is the length of "Bearer " with
    // its space.
    if (!header.starts_with("Bearer ")) return std::nullopt;
    std::string token = header.substr(7);
    if (token.empty() || token.size() > 128) return std::nullopt;
    const std::string hash = hash_hex(token);
    auto found = find_live_token(database_, hash);
    if (!found) throw std::runtime_error("token lookup: " + found.error());
    // Two layers: the result says whether the lookup worked, the optional inside it whether a
    // token was found.
    if (!*found || !equal_in_constant_time((*found)->hash, hash)) return std::nullopt;
    return User{(*found)->user_id, hash};
}

// The database gets the token's hash; the token itself is handed to the caller and cannot be read
// back later.
std::string Service::issue_token(const std::string& user_id, const std::string& device) {
    std::string token = new_token();
    must(add_token(database_, hash_hex(token), user_id, device, clock_.now_ms()), "issuing a token");
    return token;
}

void Service::get_config(const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, Json{{"discord", config_.discord_enabled()}});
}

void Service::send_sign_in_code(const httplib::Request& req, httplib::Response& res) {
    const std::string client = client_of(req);
    if (!sign_in_allowed(req)) return reply_error(res, 429, "too_many_requests");
    auto body = read_email_body(req.body);
    if (!body.value) return reply_error(res, 400, std::string(body.error));
    const std::string& email = *body.value;
    const int64_t now = clock_.now_ms();
    // Both counts look back one hour and are taken before the new code is stored, so a limit of 5
    // lets five codes through and refuses the sixth (5 >= 5).
    const int64_t for_email = must(count_codes_for_email(database_, email, now - kHour), "counting codes");
    const int64_t for_client = must(count_codes_for_client(database_, client, now - kHour), "counting codes");
    if (for_email >= config_.codes_per_email_hour || for_client >= config_.codes_per_client_hour) {
        return reply_error(res, 429, "too_many_codes");
    }
    const std::string code = new_code();
    // The salt is stored beside the hash, because verify_sign_in_code needs it to hash the typed
    // code the same way.
    const std::string salt = random_hex(16);
    // A new code replaces the address's earlier ones.
    must(replace_codes(database_, email), "replacing codes");
    // The lifetime is 10 * 60 * 1000 = 600000 ms. The mail below says 10 minutes in words, so the
    // two must change together.
    must(add_code(database_, NewCode{new_id(20), email, client, salt, hash_hex(code, salt), now, now + kCodeLifetime}),
         "storing a code");
    // The code is stored before it is mailed, so a code that arrives already has its record.
    auto sent = mailer_.send(Mail{email, "Your QUOM code: " + code,
                                  "Your QUOM sign-in code is " + code +
                                      ".\n\nIt expires in 10 minutes. If you did not ask for it, ignore this mail.\n"});
    if (!sent) throw std::runtime_error("sending a code: " + sent.error());
    log_line("sign-in code sent by " + *sent);
    reply_json(res, 200, Json::object());
}

// Trades a mailed code for a token: find the address's latest code, count the try, compare, use
// the code up, then find or make the account. An address without a code gets the same answer as an
// expired code.
void Service::verify_sign_in_code(const httplib::Request& req, httplib::Response& res) {
    if (!sign_in_allowed(req)) return reply_error(res, 429, "too_many_requests");
    auto body = read_verify_body(req.body);
    if (!body.value) return reply_error(res, 400, std::string(body.error));
    const auto& [email, code, device] = *body.value;
    const int64_t now = clock_.now_ms();

    // This lookup is not given the time; count_code_try below is, and its refusal is answered as
    // code_expired.
    auto latest = must(latest_code(database_, email), "finding a code");
    if (!latest) return reply_error(res, 400, "code_expired");
    // Each try is counted before the comparison, so parallel guesses share the five tries.
    if (!must(count_code_try(database_, latest->id, kCodeAttempts, now), "counting a try")) {
        return reply_error(res, 400, "code_expired");
    }
    if (!equal_in_constant_time(hash_hex(code, latest->salt), latest->hash)) {
        return reply_error(res, 400, "wrong_code");
    }
    // Two requests with the right code can both pass the comparison; one for which use_code
    // reports false gets no token.
    if (!must(use_code(database_, latest->id), "using a code")) return reply_error(res, 400, "code_expired");
    // This runs at every sign-in, not just the first, so the fresh id may not be the account's.
    // The id is therefore read back by address.
    must(add_email_account(database_, new_id(20), email, now), "creating an account");
    auto user_id = must(find_account_id_by_email(database_, email), "finding an account");
    if (!user_id) throw std::runtime_error("the account just made is missing");
    reply_json(res, 200, Json{{"token", issue_token(*user_id, device)}});
}

// A Discord sign-in belongs to the program that started it: the program listens on a
// loopback port for the grant and alone holds the verifier of the challenge.
void Service::start_discord_sign_in(const httplib::Request& req, httplib::Response& res) {
    if (!config_.discord_enabled()) return reply_error(res, 404, "discord_off");
    if (!sign_in_allowed(req)) return reply_error(res, 429, "too_many_requests");
    const std::string state = req.get_param_value("state");
    const std::string challenge = req.get_param_value("challenge");
    // Static, so each pattern is compiled once. The challenge is a SHA-256 in unpadded base64url:
    // 256 bits at 6 per character make 43 characters.
    static const std::regex state_shape("[0-9a-f]{36}");
    static const std::regex challenge_shape("[A-Za-z0-9_-]{43}");
    auto port = whole_number(req.get_param_value("port"), 5);
    if (!std::regex_match(state, state_shape) || !std::regex_match(challenge, challenge_shape) || !port ||
        *port < 1024 || *port > 65535) {
        return reply_error(res, 400, "bad_request");
    }
    // Only the state's hash is kept; a state already started keeps its first program.
    must(add_discord_sign_in(database_,
                             NewDiscordSignIn{hash_hex(state), *port, challenge, clock_.now_ms() + kDiscordWait}),
         "remembering a Discord sign-in");
    // The state travels to Discord in plain form and comes back with the browser, where its hash
    // finds the stored sign-in again.
    res.status = 302;
    res.set_header("Location", discord_authorize_url(discord_settings(config_), discord_redirect_uri_, state));
}

// Discord sends the browser back here. The state is checked, the code is turned into a Discord
// user, that user into an account, and the browser is then redirected to the waiting program with
// a grant. No token passes through the browser.
void Service::finish_discord_sign_in(const httplib::Request& req, httplib::Response& res) {
    // A person reads these replies in a browser, so they are pages and not JSON codes.
    auto page = [&](int status, const std::string& text) {
        res.status = status;
        res.set_header("Content-Security-Policy", share_page_policy());
        res.set_content(
            "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QUOM</title></head>"
            "<body><h1>" +
                html_escaped(text) + "</h1></body></html>\n",
            "text/html; charset=utf-8");
    };
    if (!config_.discord_enabled()) return page(404, "Discord sign-in is not offered here.");
    if (!sign_in_allowed(req)) return page(429, "Too many sign-ins. Try again in a minute.");
    const std::string state = req.get_param_value("state");
    const std::string code = req.get_param_value("code");
    const int64_t now = clock_.now_ms();
    // This only asks whether the sign-in waits, so a stale state is turned away before Discord is
    // called. The sign-in is ended further down.
    if (!must(discord_sign_in_waits(database_, hash_hex(state), now), "finding a Discord sign-in")) {
        return page(400, "This sign-in has expired. Start again in QUOM.");
    }
    // The sign-in is not ended on this path.
    if (code.empty()) return page(400, "Discord sign-in was cancelled. You can close this page.");
    // The time was taken before this call, so a slow answer from Discord does not make a sign-in
    // expire that arrived in time. The grant's lifetime is counted from that same moment.
    auto found = discord_user_for_code(discord_settings(config_), discord_redirect_uri_, code);
    if (!found) {
        log_line("Discord sign-in failed: " + found.error());
        return page(502, "Discord sign-in did not work. Try again in QUOM.");
    }
    // The same Discord account always finds the same QUOM account; a verified address
    // that already has an account links Discord to it.
    std::string user_id;
    if (auto by_discord = must(find_account_id_by_discord(database_, found->id), "finding an account")) {
        user_id = *by_discord;
    } else if (!found->email.empty()) {
        // The address is lowercased for the lookup. Without an address, or without an account for
        // it, user_id stays empty and an account is made below.
        auto linked =
            must(link_discord_by_email(database_, found->id, ascii_lower(found->email)), "linking an account");
        if (linked) user_id = *linked;
    }
    if (user_id.empty()) {
        // A name that is not valid UTF-8 or holds control characters becomes empty; another is cut
        // to kNameChars.
        must(add_discord_account(
                 database_,
                 NewDiscordAccount{
                     new_id(20), found->id,
                     first_chars(valid_utf8(found->name) && !has_control_characters(found->name) ? found->name : "",
                                 kNameChars),
                     found->avatar, now}),
             "creating an account");
        auto made = must(find_account_id_by_discord(database_, found->id), "finding an account");
        if (!made) throw std::runtime_error("the account just made is missing");
        user_id = *made;
    }
    // Done for accounts found, linked or just made, so the stored picture follows Discord's at
    // each sign-in.
    must(set_avatar(database_, user_id, found->avatar), "storing the avatar");
    // The sign-in ends here, once: its program gets a short-lived grant on its own
    // loopback port, and only the program's verifier turns the grant into a token.
    auto ended = must(end_discord_sign_in(database_, hash_hex(state), now), "ending a Discord sign-in");
    // Another request with the same state may have ended the sign-in since the check above; this
    // one then gets no grant.
    if (!ended) return page(400, "This sign-in has expired. Start again in QUOM.");
    const std::string grant = new_token();
    // The challenge moves from the sign-in to the grant, where exchange_discord_grant compares it
    // with the verifier. The grant is stored as a hash.
    must(
        add_discord_grant(database_, NewDiscordGrant{hash_hex(grant), user_id, ended->challenge, now + kGrantLifetime}),
        "making a sign-in grant");
    res.status = 302;
    // The state goes in unescaped: its hash matched a stored sign-in, and start_discord_sign_in
    // stores one only for 36 hex digits.
    res.set_header("Location",
                   "http://127.0.0.1:" + std::to_string(ended->port) + "/?grant=" + grant + "&state=" + state);
}

void Service::exchange_discord_grant(const httplib::Request& req, httplib::Response& res) {
    if (!sign_in_allowed(req)) return reply_error(res, 429, "too_many_requests");
    auto body = json_object_body(req.body);
    if (!body) return reply_error(res, 400, "bad_request");
    const std::string grant = string_field(*body, "grant");
    const std::string verifier = string_field(*body, "verifier");
    // Lengths are checked before the grant is taken, so a malformed request does not use it up.
    // The verifier's 43 to 128 characters are PKCE's bounds.
    if (grant.empty() || grant.size() > 128 || verifier.size() < 43 || verifier.size() > 128) {
        return reply_error(res, 400, "bad_request");
    }
    // Whatever the verifier, the grant is used up here: only one request deletes it.
    auto taken = must(take_discord_grant(database_, hash_hex(grant), clock_.now_ms()), "using a sign-in grant");
    // An unknown grant and a wrong verifier get the same answer.
    if (!taken || !equal_in_constant_time(sha256_base64url(verifier), taken->challenge)) {
        return reply_error(res, 400, "invalid_grant");
    }
    reply_json(res, 200, Json{{"token", issue_token(taken->user_id, "Discord sign-in")}});
}

void Service::sign_out(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    // Signs out the token this request carried, by the hash authenticate already worked out.
    must(revoke_token(database_, user->token_hash, clock_.now_ms()), "revoking a token");
    reply_json(res, 200, Json::object());
}

}  // namespace quom::service
