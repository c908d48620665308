// Sign-in by mailed code or by Discord, and sign-out.

#include "discord.hpp"
#include "json_bodies.hpp"
#include "request_text.hpp"
#include "route_support.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "share_page.hpp"

#include "quom/text.hpp"

#include <httplib.h>

#include <regex>

namespace quom::service {
namespace {

DiscordSettings discord_settings(const Config& config) {
    return DiscordSettings{config.discord_client_id, config.discord_client_secret, config.discord_base_url,
                           config.discord_cdn_url};
}

}  // namespace

std::optional<User> Service::authenticate(const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    if (!header.starts_with("Bearer ")) return std::nullopt;
    std::string token = header.substr(7);
    if (token.empty() || token.size() > 128) return std::nullopt;
    const std::string hash = hash_hex(token);
    auto found = database_.run("SELECT hash, user_id FROM tokens WHERE hash = $1 AND revoked_at IS NULL", {hash});
    if (!found) throw std::runtime_error("token lookup: " + found.error());
    if (found->empty() || !equal_in_constant_time(as_text((*found)[0][0]), hash)) return std::nullopt;
    return User{as_text((*found)[0][1]), hash};
}

std::string Service::issue_token(const std::string& user_id, const std::string& device) {
    std::string token = new_token();
    must(database_.run("INSERT INTO tokens (hash, user_id, device, created_at) VALUES ($1, $2, $3, $4)",
                       {hash_hex(token), user_id, device, clock_.now_ms()}),
         "issuing a token");
    return token;
}

void Service::get_config(const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, Json{{"discord", config_.discord_enabled()}});
}

void Service::send_sign_in_code(const httplib::Request& req, httplib::Response& res) {
    const std::string client = client_of(req);
    if (!auth_limiter_.allow(client)) return reply_error(res, 429, "too_many_requests");
    auto body = read_email_body(req.body);
    if (!body.value) return reply_error(res, 400, std::string(body.error));
    const std::string& email = *body.value;
    const int64_t now = clock_.now_ms();
    auto for_email =
        must(database_.run("SELECT COUNT(*) FROM codes WHERE email = $1 AND created_at > $2", {email, now - kHour}),
             "counting codes");
    auto for_client =
        must(database_.run("SELECT COUNT(*) FROM codes WHERE client = $1 AND created_at > $2", {client, now - kHour}),
             "counting codes");
    if (as_int(for_email[0][0]) >= config_.codes_per_email_hour ||
        as_int(for_client[0][0]) >= config_.codes_per_client_hour) {
        return reply_error(res, 429, "too_many_codes");
    }
    const std::string code = new_code();
    const std::string salt = random_hex(16);
    // A new code replaces the address's earlier ones.
    must(database_.run("UPDATE codes SET used = 1 WHERE email = $1 AND used = 0", {email}), "replacing codes");
    must(database_.run("INSERT INTO codes (id, email, client, salt, hash, created_at, expires_at) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                       {new_id(20), email, client, salt, hash_hex(code, salt), now, now + kCodeLifetime}),
         "storing a code");
    auto sent = mailer_.send(Mail{email, "Your QUOM code: " + code,
                                  "Your QUOM sign-in code is " + code +
                                      ".\n\nIt expires in 10 minutes. If you did not ask for it, ignore this mail.\n"});
    if (!sent) throw std::runtime_error("sending a code: " + sent.error());
    log_line("sign-in code sent by " + *sent);
    reply_json(res, 200, Json::object());
}

void Service::verify_sign_in_code(const httplib::Request& req, httplib::Response& res) {
    if (!auth_limiter_.allow(client_of(req))) return reply_error(res, 429, "too_many_requests");
    auto body = read_verify_body(req.body);
    if (!body.value) return reply_error(res, 400, std::string(body.error));
    const auto& [email, code, device] = *body.value;
    const int64_t now = clock_.now_ms();

    auto latest = must(database_.run("SELECT id, salt, hash FROM codes WHERE email = $1 AND used = 0 "
                                     "ORDER BY created_at DESC, id DESC LIMIT 1",
                                     {email}),
                       "finding a code");
    if (latest.empty()) return reply_error(res, 400, "code_expired");
    const std::string id = as_text(latest[0][0]);
    // Each try is counted before the comparison, so parallel guesses share the five tries.
    auto tried =
        must(database_.run("UPDATE codes SET attempts = attempts + 1 "
                           "WHERE id = $1 AND used = 0 AND attempts < $2 AND expires_at > $3 RETURNING attempts",
                           {id, kCodeAttempts, now}),
             "counting a try");
    if (tried.empty()) return reply_error(res, 400, "code_expired");
    if (!equal_in_constant_time(hash_hex(code, as_text(latest[0][1])), as_text(latest[0][2]))) {
        return reply_error(res, 400, "wrong_code");
    }
    auto used =
        must(database_.run("UPDATE codes SET used = 1 WHERE id = $1 AND used = 0 RETURNING id", {id}), "using a code");
    if (used.empty()) return reply_error(res, 400, "code_expired");
    must(database_.run("INSERT INTO users (id, email, created_at) VALUES ($1, $2, $3) ON CONFLICT (email) DO NOTHING",
                       {new_id(20), email, now}),
         "creating an account");
    auto user = must(database_.run("SELECT id FROM users WHERE email = $1", {email}), "finding an account");
    if (user.empty()) throw std::runtime_error("the account just made is missing");
    reply_json(res, 200, Json{{"token", issue_token(as_text(user[0][0]), device)}});
}

// A Discord sign-in belongs to the program that started it: the program listens on a
// loopback port for the grant and alone holds the verifier of the challenge.
void Service::start_discord_sign_in(const httplib::Request& req, httplib::Response& res) {
    if (!config_.discord_enabled()) return reply_error(res, 404, "discord_off");
    if (!auth_limiter_.allow(client_of(req))) return reply_error(res, 429, "too_many_requests");
    const std::string state = req.get_param_value("state");
    const std::string challenge = req.get_param_value("challenge");
    static const std::regex state_shape("[0-9a-f]{36}");
    static const std::regex challenge_shape("[A-Za-z0-9_-]{43}");
    auto port = whole_number(req.get_param_value("port"), 5);
    if (!std::regex_match(state, state_shape) || !std::regex_match(challenge, challenge_shape) || !port ||
        *port < 1024 || *port > 65535) {
        return reply_error(res, 400, "bad_request");
    }
    // Only the state's hash is kept; a state already started keeps its first program.
    must(database_.run("INSERT INTO discord_sign_ins (state_hash, port, challenge, expires_at) "
                       "VALUES ($1, $2, $3, $4) ON CONFLICT (state_hash) DO NOTHING",
                       {hash_hex(state), *port, challenge, clock_.now_ms() + kDiscordWait}),
         "remembering a Discord sign-in");
    res.status = 302;
    res.set_header("Location", discord_authorize_url(discord_settings(config_), discord_redirect_uri_, state));
}

void Service::finish_discord_sign_in(const httplib::Request& req, httplib::Response& res) {
    auto page = [&](int status, const std::string& text) {
        std::string nonce = random_hex(16);
        res.status = status;
        res.set_header("Content-Security-Policy", share_page_policy(nonce));
        res.set_content(
            "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QUOM</title></head>"
            "<body><h1>" +
                html_escaped(text) + "</h1></body></html>\n",
            "text/html; charset=utf-8");
    };
    if (!config_.discord_enabled()) return page(404, "Discord sign-in is not offered here.");
    if (!auth_limiter_.allow(client_of(req))) return page(429, "Too many sign-ins. Try again in a minute.");
    const std::string state = req.get_param_value("state");
    const std::string code = req.get_param_value("code");
    const int64_t now = clock_.now_ms();
    auto waiting = must(database_.run("SELECT port FROM discord_sign_ins WHERE state_hash = $1 AND expires_at > $2",
                                      {hash_hex(state), now}),
                        "finding a Discord sign-in");
    if (waiting.empty()) return page(400, "This sign-in has expired. Start again in QUOM.");
    if (code.empty()) return page(400, "Discord sign-in was cancelled. You can close this page.");
    auto found = discord_user_for_code(discord_settings(config_), discord_redirect_uri_, code);
    if (!found) {
        log_line("Discord sign-in failed: " + found.error());
        return page(502, "Discord sign-in did not work. Try again in QUOM.");
    }
    // The same Discord account always finds the same QUOM account; a verified address
    // that already has an account links Discord to it.
    std::string user_id;
    auto by_discord =
        must(database_.run("SELECT id FROM users WHERE discord_id = $1", {found->id}), "finding an account");
    if (!by_discord.empty()) {
        user_id = as_text(by_discord[0][0]);
    } else if (!found->email.empty()) {
        auto linked =
            must(database_.run("UPDATE users SET discord_id = $1 WHERE email = $2 AND discord_id IS NULL RETURNING id",
                               {found->id, ascii_lower(found->email)}),
                 "linking an account");
        if (!linked.empty()) user_id = as_text(linked[0][0]);
    }
    if (user_id.empty()) {
        must(database_.run(
                 "INSERT INTO users (id, discord_id, name, avatar, created_at) VALUES ($1, $2, $3, $4, $5) "
                 "ON CONFLICT (discord_id) DO NOTHING",
                 {new_id(20), found->id,
                  first_chars(valid_utf8(found->name) && !has_control_characters(found->name) ? found->name : "",
                              kNameChars),
                  found->avatar, now}),
             "creating an account");
        auto made =
            must(database_.run("SELECT id FROM users WHERE discord_id = $1", {found->id}), "finding an account");
        if (made.empty()) throw std::runtime_error("the account just made is missing");
        user_id = as_text(made[0][0]);
    }
    must(database_.run("UPDATE users SET avatar = $2 WHERE id = $1", {user_id, found->avatar}), "storing the avatar");
    // The sign-in ends here, once: its program gets a short-lived grant on its own
    // loopback port, and only the program's verifier turns the grant into a token.
    auto ended = must(database_.run("DELETE FROM discord_sign_ins WHERE state_hash = $1 AND expires_at > $2 "
                                    "RETURNING port, challenge",
                                    {hash_hex(state), now}),
                      "ending a Discord sign-in");
    if (ended.empty()) return page(400, "This sign-in has expired. Start again in QUOM.");
    const std::string grant = new_token();
    must(database_.run("INSERT INTO discord_grants (grant_hash, user_id, challenge, expires_at) "
                       "VALUES ($1, $2, $3, $4)",
                       {hash_hex(grant), user_id, as_text(ended[0][1]), now + kGrantLifetime}),
         "making a sign-in grant");
    res.status = 302;
    res.set_header("Location",
                   "http://127.0.0.1:" + std::to_string(as_int(ended[0][0])) + "/?grant=" + grant + "&state=" + state);
}

void Service::exchange_discord_grant(const httplib::Request& req, httplib::Response& res) {
    if (!auth_limiter_.allow(client_of(req))) return reply_error(res, 429, "too_many_requests");
    auto body = json_object_body(req.body);
    if (!body) return reply_error(res, 400, "bad_request");
    const std::string grant = string_field(*body, "grant");
    const std::string verifier = string_field(*body, "verifier");
    if (grant.empty() || grant.size() > 128 || verifier.size() < 43 || verifier.size() > 128) {
        return reply_error(res, 400, "bad_request");
    }
    // Whatever the verifier, the grant is used up here: only one request deletes it.
    auto taken = must(database_.run("DELETE FROM discord_grants WHERE grant_hash = $1 AND expires_at > $2 "
                                    "RETURNING user_id, challenge",
                                    {hash_hex(grant), clock_.now_ms()}),
                      "using a sign-in grant");
    if (taken.empty() || !equal_in_constant_time(sha256_base64url(verifier), as_text(taken[0][1]))) {
        return reply_error(res, 400, "invalid_grant");
    }
    reply_json(res, 200, Json{{"token", issue_token(as_text(taken[0][0]), "Discord sign-in")}});
}

void Service::sign_out(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    must(database_.run("UPDATE tokens SET revoked_at = $2 WHERE hash = $1", {user->token_hash, clock_.now_ms()}),
         "revoking a token");
    reply_json(res, 200, Json::object());
}

}  // namespace quom::service
