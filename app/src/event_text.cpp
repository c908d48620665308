/*
 * Builds event text by joining strings: the name is serialised as JSON to quote and escape it,
 * while the payload goes in unchanged and must already be valid JSON.
 */
#include "event_text.hpp"

#include "quom/json.hpp"

namespace quom::shell {

std::string event_script(std::string_view name, std::string_view payload_json) {
    const std::string quoted = to_compact_text(Json(std::string(name)));
    std::string script = "window.__quom_emit&&window.__quom_emit(";
    script += quoted;
    script += ',';
    script += payload_json;
    script += ");";
    return script;
}

// For example, the name levels with payload [1] gives {"event":"levels","payload":[1]}.
std::string event_line(std::string_view name, std::string_view payload_json) {
    std::string line = "{\"event\":";
    line += to_compact_text(Json(std::string(name)));
    line += ",\"payload\":";
    line += payload_json;
    line += '}';
    return line;
}

}  // namespace quom::shell
