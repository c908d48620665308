/*
 * Opens record streams for a microphone, the default output or a set of processes, and lists
 * microphones and playback owners. Each public method first opens its own connection. The open
 * calls ask the server what to record where needed, then move that connection into a PulseCapture,
 * so every query has to come before the move. A failed query passes its own error up, while a
 * device that isn't there becomes one of two fixed messages. The two listing calls can't report an
 * error and return an empty list instead.
 */
#include "pulse_audio_backend.hpp"

#include "pulse_capture.hpp"
#include "pulse_connection.hpp"
#include "pulse_queries.hpp"

#include <algorithm>

namespace quom::linux_platform {
namespace {

constexpr const char* kMicrophoneNotFound = "Microphone not found";
constexpr const char* kNoOutput = "No speakers or headphones found";

// What a microphone id resolves to: the source to record and the name users know it by.
struct RecordTarget {
    // For an output this is its monitor's name, while the description stays the output's own.
    std::string source;
    std::string description;
};

// Takes the connection by value, so it ends up in the capture and lives as long as the returned
// stream.
Result<OpenedStream> start(pulse::Connection connection, const RecordTarget& target, std::string_view media_name) {
    auto capture = pulse::PulseCapture::record_source(std::move(connection), target.source, media_name);
    if (!capture) return capture.pass_error();
    return OpenedStream{.stream = std::move(capture.value()), .device_name = target.description};
}

Result<RecordTarget> default_microphone(pulse::Connection& connection) {
    auto server = pulse::server_facts(connection);
    if (!server) return server.pass_error();
    if (server->default_source.empty()) return Error{kMicrophoneNotFound};
    auto source = pulse::source_named(connection, server->default_source);
    // Two layers: a failed query is passed on here, while a successful query that found no source
    // is the empty value tested next.
    if (!source) return source.pass_error();
    // Without a microphone the server makes an output's monitor the default source;
    // recording that as the mic would copy the speakers into the mic track.
    if (!*source || (*source)->is_monitor) return Error{kMicrophoneNotFound};
    return RecordTarget{(*source)->name, (*source)->description};
}

// Tries `id` as a source, then as an output. With id "out", an answer named "out.monitor" is a
// monitor under another name, so the output lookup runs; with id "out.monitor" the names match and
// that source is recorded directly.
Result<RecordTarget> named_microphone(pulse::Connection& connection, std::string_view id) {
    auto source = pulse::source_named(connection, id);
    if (!source) return source.pass_error();
    // Some servers answer an output's name with its monitor; that is the case below.
    if (*source && !((*source)->is_monitor && (*source)->name != id))
        return RecordTarget{(*source)->name, (*source)->description};
    // An output chosen as the microphone: record what it plays.
    auto sink = pulse::sink_named(connection, id);
    if (!sink) return sink.pass_error();
    if (!*sink || (*sink)->monitor_source.empty()) return Error{kMicrophoneNotFound};
    return RecordTarget{(*sink)->monitor_source, (*sink)->description};
}

}  // namespace

Result<OpenedStream> PulseAudioBackend::open_microphone(std::string_view id) {
    auto connection = pulse::Connection::open();
    if (!connection) return connection.pass_error();
    // Both helpers only borrow the connection, which must still be whole for start().
    auto target = id.empty() ? default_microphone(*connection) : named_microphone(*connection, id);
    if (!target) return target.pass_error();
    return start(std::move(connection.value()), *target, "Microphone");
}

Result<OpenedStream> PulseAudioBackend::open_desktop() {
    auto connection = pulse::Connection::open();
    if (!connection) return connection.pass_error();
    auto server = pulse::server_facts(*connection);
    if (!server) return server.pass_error();
    if (server->default_sink.empty()) return Error{kNoOutput};
    auto sink = pulse::sink_named(*connection, server->default_sink);
    if (!sink) return sink.pass_error();
    if (!*sink || (*sink)->monitor_source.empty()) return Error{kNoOutput};
    return start(std::move(connection.value()), RecordTarget{(*sink)->monitor_source, (*sink)->description},
                 "Desktop sound");
}

Result<OpenedStream> PulseAudioBackend::open_app_loopback(ProcessFilter belongs) {
    auto connection = pulse::Connection::open();
    if (!connection) return connection.pass_error();
    // The capture keeps the filter and calls it again for streams that appear later, so whatever
    // it refers to must outlive the returned stream.
    auto capture = pulse::PulseCapture::record_processes(std::move(connection.value()), std::move(belongs));
    if (!capture) return capture.pass_error();
    return OpenedStream{.stream = std::move(capture.value()), .device_name = {}};
}

std::vector<uint32_t> PulseAudioBackend::audio_stream_owners() {
    auto connection = pulse::Connection::open();
    if (!connection) return {};
    auto inputs = pulse::all_sink_inputs(*connection);
    if (!inputs) return {};
    std::vector<uint32_t> owners;
    for (const auto& input : *inputs) {
        // Streams without a process id are skipped. Owners 40, 7, 40 give 40, 7.
        if (input.pid && std::find(owners.begin(), owners.end(), *input.pid) == owners.end())
            owners.push_back(*input.pid);
    }
    return owners;
}

std::vector<MicDevice> PulseAudioBackend::microphones() {
    auto connection = pulse::Connection::open();
    if (!connection) return {};
    auto server = pulse::server_facts(*connection);
    auto sources = pulse::all_sources(*connection);
    if (!sources) return {};
    // Failing to learn the default doesn't lose the list; the devices are still returned.
    const std::string default_source = server ? server->default_source : std::string();
    std::vector<MicDevice> devices;
    for (const auto& source : *sources) {
        if (source.is_monitor) continue;
        // The id is the source's name, which open_microphone() looks up again.
        devices.push_back(
            MicDevice{.id = source.name, .name = source.description, .is_default = source.name == default_source});
    }
    return devices;
}

}  // namespace quom::linux_platform
