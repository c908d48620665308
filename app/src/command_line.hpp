#pragma once

// The program's command line. Without a verb it starts the application; with one it asks
// the running instance to do something and exits.

#include "instance_protocol.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quom::shell {

struct StartOptions {
    bool hidden = false;      // "--hidden": stay in the tray
    bool automation = false;  // "--automation": let WebKitWebDriver drive the pages
};

struct VerbCall {
    InstanceRequest request;
    bool body_from_stdin = false;  // a raw command: the body is standard input
};

struct ShowUsage {};

struct ShowVersion {};

struct UsageError {
    std::string text;
};

using CommandLine = std::variant<StartOptions, VerbCall, ShowUsage, ShowVersion, UsageError>;

// `args` without the program name.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_text();

// "QUOM VERSION" and a line end.
std::string version_text();

}  // namespace quom::shell
