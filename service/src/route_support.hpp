#pragma once

// What the Service's route handlers share: the time limits of sign-in and links, JSON
// replies and errors, and the signed-in user. Internal to the Service.

#include "quom/json.hpp"
#include "quom/result.hpp"

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quom::service {

inline constexpr int64_t kMinute = 60 * 1000;
inline constexpr int64_t kHour = 60 * kMinute;
inline constexpr int64_t kDay = 24 * kHour;
inline constexpr int64_t kCodeLifetime = 10 * kMinute;
inline constexpr int64_t kCodeAttempts = 5;
inline constexpr int64_t kDiscordWait = 5 * kMinute;
inline constexpr int64_t kGrantLifetime = 2 * kMinute;
// A client's plays of one upload count once in this window.
inline constexpr int64_t kPlayWindow = 30 * kMinute;
// Clients and uploads remembered for it at most; beyond that plays go uncounted.
inline constexpr size_t kPlaysRemembered = 200000;

// The account a request's bearer token belongs to, and that token's hash.
struct User {
    std::string id;
    std::string token_hash;
};

void log_line(const std::string& text);

void reply_json(httplib::Response& res, int status, const Json& body);
void reply_error(httplib::Response& res, int status, const std::string& code);
// Refuses a request whose body stays unread: the reply goes out whole, then the connection
// ends, so no byte of that body is ever taken for a next request.
void reply_error_and_close(httplib::Response& res, int status, const std::string& code);

// A request header's whole value. The HTTP library hands values out as C strings, which
// end at the first NUL; the stored value goes on.
std::string header_text(const httplib::Request& req, const char* name);

// The value of a result that must hold one; a failure is a fault of the server (500).
template <typename T>
requires(!std::same_as<T, Result<void>>) auto must(T result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
    return std::move(*result);
}

inline void must(Result<void> result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
}

}  // namespace quom::service
