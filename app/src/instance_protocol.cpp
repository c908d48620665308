/*
 * Turns the requests and replies of the single-instance channel into one line of compact JSON and
 * back. parse_request_line reads the fields that request_line writes, and parse_reply_line those
 * of reply_line, so a field changed in one half of a pair must change in the other. The functions
 * keep no state and do no I/O: the caller adds the newline that ends a line and sends the bytes of
 * a raw body after it.
 */
#include "instance_protocol.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace quom::shell {

namespace {

// Read in both directions, by verb_word and verb_from_word. The array size must match the rows,
// because a spare entry would hold an empty word that an empty verb could match.
constexpr std::array<std::pair<std::string_view, Verb>, 9> kVerbs = {{
    {"show", Verb::Show},
    {"invoke", Verb::Invoke},
    {"clip", Verb::Clip},
    {"toggle", Verb::Toggle},
    {"pause", Verb::Pause},
    {"resume", Verb::Resume},
    {"name", Verb::Name},
    {"quit", Verb::Quit},
    {"watch", Verb::Watch},
}};

// A reply of bytes travels inside the reply line as base64.
std::string base64_encode(std::string_view bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
    // Copies the text before the unique_ptr hands GLib's buffer to g_free.
    return text.get();
}

std::string base64_decode(const std::string& text) {
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &length), g_free);
    // Built from the decoded length, since binary data may hold zero bytes that would end a C
    // string early.
    return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

Error malformed() { return Error{"malformed request"}; }

}  // namespace

std::string_view verb_word(Verb verb) {
    for (const auto& [word, known] : kVerbs) {
        if (known == verb) return word;
    }
    // Reached when a verb has no row in kVerbs, so a new verb without one would go out as "show".
    return "show";
}

std::optional<Verb> verb_from_word(std::string_view word) {
    for (const auto& [known, verb] : kVerbs) {
        if (known == word) return verb;
    }
    return std::nullopt;
}

std::string request_line(const InstanceRequest& request) {
    Json out = Json::object();
    out["verb"] = verb_word(request.verb);
    if (request.verb == Verb::Invoke) {
        out["command"] = request.command.name;
        out["raw"] = request.command.raw;
        if (request.command.raw) {
            // Only the length goes into the line, as the raw bytes follow it and the reader needs
            // to know where they end. A text body can travel inside, because JSON escapes its
            // newlines and the line stays whole.
            out["body_length"] = request.command.body.size();
        } else {
            out["body"] = request.command.body;
        }
        Json headers = Json::object();
        for (const auto& [name, value] : request.command.headers) headers[name] = value;
        out["headers"] = std::move(headers);
    }
    if (request.verb == Verb::Clip) out["seconds"] = request.seconds;
    if (request.verb == Verb::Show && !request.startup_id.empty()) out["startup_id"] = request.startup_id;
    return to_compact_text(out);
}

// Checks the presence and type of a field before reading it, since the line comes from another
// process. Fields that do not belong to the verb are ignored.
Result<InstanceRequest> parse_request_line(std::string_view line) {
    auto parsed = parse_json_strict(line);
    if (!parsed || !parsed->is_object()) return malformed();
    const Json& object = *parsed;
    auto verb_field = object.find("verb");
    if (verb_field == object.end() || !verb_field->is_string()) return malformed();
    auto verb = verb_from_word(verb_field->get<std::string>());
    if (!verb) return Error{"unknown request `" + verb_field->get<std::string>() + "`"};

    InstanceRequest request;
    request.verb = *verb;
    if (*verb == Verb::Invoke) {
        auto command = object.find("command");
        auto raw = object.find("raw");
        auto headers = object.find("headers");
        if (command == object.end() || !command->is_string()) return malformed();
        if (raw == object.end() || !raw->is_boolean()) return malformed();
        if (headers == object.end() || !headers->is_object()) return malformed();
        request.command.name = command->get<std::string>();
        request.command.raw = raw->get<bool>();
        if (request.command.raw) {
            auto length = object.find("body_length");
            // A missing length and one that is not an unsigned 64-bit number both end as nullopt,
            // hence malformed.
            auto value = length == object.end() ? std::nullopt : json_u64(*length);
            if (!value) return malformed();
            // Refused on the announced length, before a body is read; exactly kMaxRawBodyBytes
            // still passes. For an accepted raw request command.body stays empty here, and
            // body_length tells how much to read from the stream.
            if (*value > kMaxRawBodyBytes) return Error{std::string(kBodyTooLong)};
            request.body_length = *value;
        } else {
            auto body = object.find("body");
            if (body == object.end() || !body->is_string()) return malformed();
            request.command.body = body->get<std::string>();
        }
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) return malformed();
            request.command.headers[name] = value.get<std::string>();
        }
    }
    if (*verb == Verb::Clip) {
        auto seconds = object.find("seconds");
        // Optional: without it, request.seconds keeps its default. A value that is present but
        // does not fit 32 bits is an error.
        if (seconds != object.end()) {
            auto value = json_u32(*seconds);
            if (!value) return malformed();
            request.seconds = *value;
        }
    }
    if (*verb == Verb::Show) {
        auto startup_id = object.find("startup_id");
        if (startup_id != object.end()) {
            if (!startup_id->is_string()) return malformed();
            request.startup_id = startup_id->get<std::string>();
        }
    }
    return request;
}

std::string reply_line(const Result<Json>& reply) {
    Json out = Json::object();
    out["ok"] = reply.ok();
    // JSON has no type for bytes, so they get a field of their own, which tells the reader to
    // decode them instead of returning a string.
    if (reply.ok() && reply->is_binary()) {
        const auto& bytes = reply->get_binary();
        out["bytes"] = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else if (reply.ok()) {
        out["result"] = reply.value();
    } else {
        out["error"] = reply.error();
    }
    return to_compact_text(out);
}

// An error reported by the instance and a reply that cannot be read both come back as Error;
// run_verb prints either and returns kExitFailed.
Result<Json> parse_reply_line(std::string_view line) {
    auto parsed = parse_json_strict(line);
    const Error unreadable{"the running QUOM sent a reply this version cannot read"};
    if (!parsed || !parsed->is_object()) return unreadable;
    auto ok = parsed->find("ok");
    if (ok == parsed->end() || !ok->is_boolean()) return unreadable;
    if (ok->get<bool>()) {
        auto bytes = parsed->find("bytes");
        if (bytes != parsed->end()) {
            if (!bytes->is_string()) return unreadable;
            const std::string decoded = base64_decode(bytes->get<std::string>());
            return Json::binary(std::vector<uint8_t>(decoded.begin(), decoded.end()));
        }
        auto result = parsed->find("result");
        // A success without a result counts as null, not as a broken reply.
        return result == parsed->end() ? Json(nullptr) : *result;
    }
    auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_string()) return unreadable;
    return Error{error->get<std::string>()};
}

}  // namespace quom::shell
