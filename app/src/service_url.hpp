#pragma once

// Where the QUOM Service is: the build's deployment setting, overridable at start.

#include <optional>
#include <string>
#include <string_view>

namespace quom::shell {

// The base URL this build was configured with (CMake's QUOM_SERVICE_URL).
std::string_view built_in_service_url();

// The Service's base URL for this run: the environment's QUOM_SERVICE_URL when it is a
// usable http(s) URL, else the built-in one. Never ends in '/'.
std::string service_base_url(const char* environment_value);

// "scheme://host[:port]" of an http(s) URL, or nothing for anything else. The page's
// content security policy names exactly this origin.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace quom::shell
