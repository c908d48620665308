// Whatever line reaches the single-instance channel, as a request or as a reply: a line
// that reads is written back as one line (no newline inside) that reads the same, a raw
// body is never declared past its bound, and an unreadable line is an error, not a crash.
#include "instance_protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quom::shell;

bool same_request(const InstanceRequest& a, const InstanceRequest& b) {
    return a.verb == b.verb && a.command.name == b.command.name && a.command.body == b.command.body &&
           a.command.raw == b.command.raw && a.command.headers == b.command.headers && a.seconds == b.seconds &&
           a.startup_id == b.startup_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    if (auto request = parse_request_line(line)) {
        if (request->body_length > kMaxRawBodyBytes) std::abort();
        if (request->body_length > 0 && !(request->verb == Verb::Invoke && request->command.raw)) std::abort();
        if (!request->command.body.empty() && request->command.raw) std::abort();
        // The sender declares a raw body by the bytes it holds; the line carries only its length.
        const std::string written = request_line(*request);
        if (written.find('\n') != std::string::npos) std::abort();
        auto again = parse_request_line(written);
        if (!again || !same_request(*request, *again) || again->body_length != 0) std::abort();
        if (request_line(*again) != written) std::abort();
    }

    auto reply = parse_reply_line(line);
    const std::string written = reply_line(reply);
    if (written.find('\n') != std::string::npos) std::abort();
    auto again = parse_reply_line(written);
    if (again.ok() != reply.ok()) std::abort();
    if (!reply.ok() && again.error() != reply.error()) std::abort();
    // Numbers may change their written form once (1e400 becomes null); bytes never change.
    if (reply.ok() && reply_line(again) != written) std::abort();
    if (reply.ok() && reply->is_binary() && !(*again == *reply)) std::abort();
    return 0;
}
