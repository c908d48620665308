#pragma once

// Questions to the audio server, answered by running the connection's loop until the
// reply is in. Call only from the thread that owns the connection, never from inside
// one of its callbacks, and without holding any lock.

#include "pulse_connection.hpp"

#include "quom/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom::linux_platform::pulse {

struct ServerFacts {
    std::string default_sink;    // empty when there is none
    std::string default_source;  // empty when there is none
    std::string server_name;     // "pulseaudio", or "PulseAudio (on PipeWire 1.0.5)"
};

struct SourceFacts {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    bool is_monitor = false;  // records what an output plays
};

struct SinkFacts {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    std::string monitor_source;  // the name of the source recording what it plays
};

struct SinkInputFacts {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    std::optional<uint32_t> pid;  // application.process.id, when the client gave one
};

SourceFacts facts_of(const pa_source_info& info);
SinkFacts facts_of(const pa_sink_info& info);
SinkInputFacts facts_of(const pa_sink_input_info& info);

Result<ServerFacts> server_facts(Connection& connection);
// nullopt: the server has no such device.
Result<std::optional<SourceFacts>> source_named(Connection& connection, std::string_view name);
Result<std::optional<SinkFacts>> sink_named(Connection& connection, std::string_view name);
Result<std::vector<SourceFacts>> all_sources(Connection& connection);
Result<std::vector<SinkInputFacts>> all_sink_inputs(Connection& connection);

}  // namespace quom::linux_platform::pulse
