#pragma once

#include <string_view>

namespace quom::shell {

inline constexpr std::string_view kStartFailure = "QUOM failed to start";

// Exit code of a start that failed.
inline constexpr int kExitStartFailed = 1;

// Tells the user why start-up stopped: always on standard error, and in a dialog when
// GTK has a display.
void report_start_failure(std::string_view cause, bool display_available);

}  // namespace quom::shell
