#pragma once

// Events as they leave the shell: a script call in a page, or a line for `quom watch`.

#include <string>
#include <string_view>

namespace quom::shell {

// `payload_json` is compact JSON text. Calls window.__quom_emit(name, payload) when the
// page's bridge has defined it; a page still loading simply misses the event.
std::string event_script(std::string_view name, std::string_view payload_json);

// {"event":name,"payload":payload} on one line, without the newline.
std::string event_line(std::string_view name, std::string_view payload_json);

}  // namespace quom::shell
