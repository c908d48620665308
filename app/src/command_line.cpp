/*
 * Turns the argument list into one of five outcomes: start the application, send a verb to the
 * running instance, print the usage, print the version, or report a usage error. Nothing is
 * carried out here; the result only describes what to do. The first argument alone selects the
 * outcome, and `invoke`, which has options of its own, is handed to parse_invoke().
 */
#include "command_line.hpp"

#include "quom/version.hpp"

#include "ipc_route.hpp"

#include <algorithm>
#include <charconv>

namespace quom::shell {

namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view wanted) {
    return std::find(args.begin(), args.end(), wanted) != args.end();
}

std::optional<uint32_t> unsigned_seconds(std::string_view text) {
    // Digits only, so signs, spaces and fractions are refused. The empty text needs its own test,
    // because a search for a non-digit finds nothing in it either.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Too large a number is refused, not clipped: 4294967295 passes, 4294967296 does not fit 32
    // bits and gives nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

CommandLine parse_invoke(const std::vector<std::string>& args) {
    VerbCall call;
    call.request.verb = Verb::Invoke;
    std::vector<std::string> positional;
    // args[0] is the verb itself. Headers may stand before, between or after the positional
    // arguments.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view header;
        if (arg == "--header") {
            if (i + 1 >= args.size()) return UsageError{"--header needs NAME=VALUE"};
            // The next argument is taken as the header whatever it looks like, and the extra
            // increment keeps it out of the positional list.
            header = args[++i];
        } else if (arg.starts_with("--header=")) {
            header = arg.substr(9);
        } else {
            // Anything else counts as positional, a mistyped option too; it then becomes the
            // command name or the JSON body, or exceeds the limit of two.
            positional.emplace_back(arg);
            continue;
        }
        // The first "=" splits, so a value may contain more of them: "X-Name=a=b" has the value
        // "a=b". An empty value is accepted, an empty name is not.
        const size_t equals = header.find('=');
        if (equals == std::string_view::npos || equals == 0) return UsageError{"--header needs NAME=VALUE"};
        // A header given twice keeps the last value.
        call.request.command.headers[lower_case(header.substr(0, equals))] = std::string(header.substr(equals + 1));
    }
    if (positional.empty()) return UsageError{"invoke needs a command name"};
    if (positional.size() > 2) return UsageError{"invoke takes a command name and at most one JSON argument"};
    call.request.command.name = positional[0];
    const CommandInfo* info = find_command(positional[0]);
    // An unknown name is no usage error here: the request goes out as it stands, and
    // Application::handle answers it with the unknown-command text.
    if (info != nullptr && info->body == CommandBody::Raw) {
        if (positional.size() == 2) {
            return UsageError{"`" + positional[0] + "` reads its body from standard input, not from an argument"};
        }
        call.request.command.raw = true;
        call.body_from_stdin = true;
        return call;
    }
    // The JSON text is passed on without being parsed, so a malformed body is not noticed at this
    // point.
    if (positional.size() == 2) call.request.command.body = positional[1];
    return call;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    if (args.empty()) return StartOptions{};
    const std::string& first = args[0];
    // These words count only in first place: `--hidden --version` starts the application hidden.
    if (first == "--help" || first == "-h" || first == "help") return ShowUsage{};
    if (first == "--version") return ShowVersion{};
    auto verb = verb_from_word(first);
    if (!verb) {
        // A word where a verb belongs is a verb mistyped: starting the application (or
        // showing the running one) instead would report a failure as success.
        if (!first.starts_with('-')) return UsageError{"unknown command `" + first + "`"};
        // The application itself: only these two switches mean anything; other options
        // (a desktop launcher may add some) are ignored.
        return StartOptions{has_argument(args, "--hidden"), has_argument(args, "--automation")};
    }
    if (*verb == Verb::Invoke) return parse_invoke(args);

    VerbCall call;
    call.request.verb = *verb;
    // A bare `clip` skips this branch and keeps the request's default seconds.
    if (*verb == Verb::Clip && args.size() == 2) {
        auto seconds = unsigned_seconds(args[1]);
        if (!seconds) return UsageError{"clip takes a whole number of seconds, not `" + args[1] + "`"};
        call.request.seconds = *seconds;
        return call;
    }
    if (args.size() > 1) return UsageError{std::string(first) + " takes no arguments"};
    return call;
}

std::string version_text() { return "QUOM " + std::string(kVersion) + "\n"; }

std::string usage_text() {
    return "usage: quom [--hidden]                    start QUOM (--hidden: in the tray only)\n"
           "       quom --version                      print the version\n"
           "       quom invoke COMMAND [JSON]          run a command; prints its JSON result\n"
           "            [--header NAME=VALUE]...       (raw commands read their body from standard input)\n"
           "       quom clip [SECONDS]                 save a clip (0 or none: the whole buffer); prints its folder\n"
           "       quom toggle                         pause or resume recording, with the pop-up\n"
           "       quom pause | resume                 pause or resume recording\n"
           "       quom show                           bring the main window forward\n"
           "       quom name                           name the newest clip\n"
           "       quom watch                          print every event as one JSON line\n"
           "       quom quit                           end QUOM\n"
           "Exit status: 0 done, 1 failed (the reason on standard error), 2 QUOM is not running.\n";
}

}  // namespace quom::shell
