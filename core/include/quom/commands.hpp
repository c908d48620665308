#pragma once

#include "quom/app.hpp"
#include "quom/json.hpp"
#include "quom/result.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quom {

// Direct commands answer on the thread that receives them; task commands run on a
// worker so that files, processes and devices never hold up the window thread.
enum class CommandMode { Direct, Task };
enum class CommandBody { JsonObject, Raw };

struct CommandRequest {
    std::string name;
    std::string body;                            // JSON arguments, or the raw bytes
    bool raw = false;                            // the body was sent as raw bytes
    std::map<std::string, std::string> headers;  // lower-case names
};

class CommandArguments;  // one request's arguments, read with the command's own error texts

struct CommandInfo {
    std::string_view name;
    CommandMode mode = CommandMode::Direct;
    CommandBody body = CommandBody::JsonObject;
    Result<Json> (*run)(App&, const CommandArguments&, const CommandRequest&) = nullptr;
    // What a reply of bytes (a binary JSON value) is sent as; other replies are JSON.
    std::string_view bytes_type = "application/octet-stream";
};

// Every command of the surface, in the table's order.
std::span<const CommandInfo> all_commands();

// The command table's entry, looked up once per request; nullptr for a name that is not a command.
const CommandInfo* find_command(std::string_view name);
std::string unknown_command_text(std::string_view name);

// Runs a command: arguments are checked before any work; the result is JSON or an error text.
Result<Json> run_command(App& app, const CommandInfo& command, const CommandRequest& request);

// Looks the request's name up, then runs it; an unknown name fails with its text.
Result<Json> run_command(App& app, const CommandRequest& request);

}  // namespace quom
