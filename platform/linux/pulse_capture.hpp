#pragma once

// A record stream in the ring's format (float32, stereo, 48 kHz), made of one or more taps
// on the audio server, all on the connection the stream owns.
//
// Threads and locks: none of its own. The stream runs its connection's loop inside read(),
// on the calling thread, once per 20 ms beat; every callback runs there too. Use it from one thread at a time
// (the capture thread that opened it) and call without active locks.

#include "pulse_connection.hpp"
#include "pulse_queries.hpp"
#include "stream_mixer.hpp"

#include "quom/platform.hpp"
#include "quom/result.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quom::linux_platform::pulse {

class PulseCapture final : public AudioStream {
public:
    // Records one source (a microphone or an output's monitor). Its loss is a read error.
    static Result<std::unique_ptr<PulseCapture>> record_source(Connection connection, std::string_view source,
                                                               std::string_view media_name);
    // Records every playback stream of `root_pid` and its descendants, each through a
    // monitor of that one stream, mixed into one. Streams that appear later join; streams
    // that end leave; a stream moved to another output is followed there.
    static Result<std::unique_ptr<PulseCapture>> record_process_tree(Connection connection, uint32_t root_pid);

    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    bool read(std::vector<float>& samples) override;

private:
    enum class Kind { Source, ProcessTree };

    // One record stream feeding the mix.
    struct Tap {
        uint32_t sink = PA_INVALID_INDEX;   // the output a monitored playback stream was on
        StreamPtr stream;
        bool worked = false;          // the stream once reached the ready state
        std::vector<uint8_t> bytes;   // received bytes not yet a whole frame
    };

    PulseCapture(Connection connection, Kind kind, uint32_t root_pid);

    Result<void> connect_source_tap(std::string_view source, std::string_view media_name);
    Result<void> follow_process_tree();
    // Attaches a monitor to a playback stream of the tree, replacing a broken one.
    void consider(const SinkInputFacts& input);
    void ask_about_sink_input(uint32_t index);
    void attach_monitor(uint32_t sink_input, uint32_t sink);
    void forget_sink_input(uint32_t index);
    // Waits until no tap is still connecting.
    bool settle();
    void drain(uint32_t tap_id, Tap& tap, pa_stream* stream);
    // Passes whole frames on: to the mix, or straight out for a single source.
    void deliver(uint32_t tap_id, std::span<const float> samples);
    uint32_t tap_id_of(pa_stream* stream) const;

    static void on_stream_state(pa_stream* stream, void* self);
    static void on_stream_readable(pa_stream* stream, size_t bytes, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* self);
    static void on_sink_input(pa_context* context, const pa_sink_input_info* info, int eol, void* self);

    Connection connection_;   // declared first: the taps' streams go before it
    Kind kind_;
    uint32_t root_pid_;
    StreamMixer mixer_;
    // Keyed by the monitored playback stream's index; a source tap is key 0.
    std::map<uint32_t, Tap> taps_;
    // Playback streams already found to belong to other processes.
    std::set<uint32_t> outside_tree_;
    bool source_lost_ = false;   // the one source of a Source stream failed
    std::chrono::steady_clock::time_point last_wake_{};   // when read() last looked for audio
    std::vector<float> frames_;  // conversion space, reused
    std::vector<float> ready_;   // a Source stream's audio not yet read
};

}  // namespace quom::linux_platform::pulse
