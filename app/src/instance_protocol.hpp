#pragma once

// The single-instance channel: a second launch or a command-line verb sends one request
// line (JSON) to the running instance, followed for a raw `invoke` by the body's bytes,
// as many as the line declares; the instance answers with one reply line, and for
// `watch` then with one event line per event until either side closes.

#include "quom/commands.hpp"
#include "quom/json.hpp"
#include "quom/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quom::shell {

enum class Verb { Show, Invoke, Clip, Toggle, Pause, Resume, Name, Quit, Watch };

std::string_view verb_word(Verb verb);
std::optional<Verb> verb_from_word(std::string_view word);

// What one request may be: the running instance reads no further than these. A line holds
// any command's JSON arguments; a raw body holds any export.
inline constexpr size_t kMaxRequestLineBytes = size_t{1} << 20U;  // 1 MiB, without the newline
inline constexpr uint64_t kMaxRawBodyBytes = uint64_t{1} << 30U;  // 1 GiB

// What a request past those bounds, or one that stops arriving, is answered with.
inline constexpr std::string_view kLineTooLong = "request line too long (at most 1 MiB)";
inline constexpr std::string_view kBodyTooLong = "request body too long (at most 1 GiB)";
inline constexpr std::string_view kRequestStalled = "request incomplete: the sender stopped sending";
inline constexpr std::string_view kBodyCutShort = "request body shorter than declared";

struct InstanceRequest {
    Verb verb = Verb::Show;
    CommandRequest command;    // `invoke` only; a raw body is not part of the line
    uint32_t seconds = 0;      // `clip` only; 0 is the whole buffer
    uint64_t body_length = 0;  // raw `invoke` only: the bytes that follow the line
    // `show` only: the second launch's startup-notification id or activation token, so
    // the window manager lets the window come forward; empty when it had none.
    std::string startup_id;
};

// One line without the newline. A raw body is declared by its length and sent after it.
std::string request_line(const InstanceRequest& request);
// Reads a request line; a raw `invoke` gets its declared `body_length` and an empty body.
Result<InstanceRequest> parse_request_line(std::string_view line);

// {"ok":true,"result":…}, {"ok":true,"bytes":"<base64>"} for a reply of bytes, or
// {"ok":false,"error":"…"}.
std::string reply_line(const Result<Json>& reply);
// The reply as sent; an unreadable line is an error of its own.
Result<Json> parse_reply_line(std::string_view line);

}  // namespace quom::shell
