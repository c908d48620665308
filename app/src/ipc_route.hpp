#pragma once

// How a request to ipc://localhost/<name> is read: a window service of the shell or a
// command of the core, and whether its body is JSON arguments or raw bytes.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quom::shell {

// Services of the shell itself; they act on the window whose page sent the request.
enum class WindowService { Minimize, ToggleMaximize, Hide, StartDrag };

// "window.minimize", "window.toggle_maximize", "window.hide", "window.start_drag".
std::optional<WindowService> window_service_named(std::string_view name);

// The Discord sign-in the shell runs itself; the page waits on it for the token.
inline constexpr std::string_view kDiscordSignInRoute = "discord.sign_in";

// The command or service name of an ipc URL path ("/get_state" gives "get_state").
std::string route_name(std::string_view url_path);

// A body sent as application/octet-stream (parameters and case ignored) is raw bytes.
bool is_raw_content_type(std::string_view content_type);

std::string lower_case(std::string_view text);

// Adds a request header under its lower-case name; a repeated header joins with ", ".
void add_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value);

}  // namespace quom::shell
