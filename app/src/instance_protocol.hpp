#pragma once

// The single-instance channel: a second launch or a command-line verb sends one request
// line (JSON) to the running instance; the instance answers with one reply line, and for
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

struct InstanceRequest {
    Verb verb = Verb::Show;
    CommandRequest command;   // `invoke` only
    uint32_t seconds = 0;     // `clip` only; 0 is the whole buffer
};

// One line without the newline. Raw bodies travel base64-encoded.
std::string request_line(const InstanceRequest& request);
Result<InstanceRequest> parse_request_line(std::string_view line);

// {"ok":true,"result":…}, {"ok":true,"bytes":"<base64>"} for a reply of bytes, or
// {"ok":false,"error":"…"}.
std::string reply_line(const Result<Json>& reply);
// The reply as sent; an unreadable line is an error of its own.
Result<Json> parse_reply_line(std::string_view line);

}  // namespace quom::shell
