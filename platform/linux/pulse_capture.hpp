#pragma once

// A record stream in the ring's format (float32, stereo, 48 kHz), made of one or more taps
// on the audio server, all on the connection the stream owns.
//
// Every piece it reads carries its tap's read index (in frames), so a hole the server
// leaves in a stream shows as a jump; the server's timing replies for each tap come with
// them, saying when the frame at a write index was captured (heard, for an output).
// Where the audio lands on the timeline is decided by the caller from those.
//
// Threads and locks: none of its own. The stream runs its connection's loop inside read(),
// on the calling thread, once per beat of a 20 ms grid of the monotonic clock (the same grid
// for every stream, so both capture threads wake together); every callback runs there too.
// Use it from one thread at a time (the capture thread that opened it) and call without
// active locks.

#include "capture_time.hpp"
#include "pulse_connection.hpp"
#include "pulse_queries.hpp"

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
    // Records every playback stream whose process the filter accepts, each through a
    // monitor of that one stream, as taps of one stream. Streams that appear later join;
    // streams that end leave; a stream moved to another output is followed there.
    static Result<std::unique_ptr<PulseCapture>> record_processes(Connection connection, ProcessFilter belongs);

    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    bool read(StreamRead& read) override;

private:
    enum class Kind { Source, ProcessTree };

    // One record stream of the track.
    struct Tap {
        uint32_t id = 0;                   // the tap's number in reads; never reused
        uint32_t sink = PA_INVALID_INDEX;  // the output a monitored playback stream was on
        StreamPtr stream;
        bool worked = false;         // the stream once reached the ready state
        bool ready = false;          // the stream is ready now, as its state callbacks told
        size_t readable = 0;         // bytes waiting in the stream at this beat
        std::vector<uint8_t> bytes;  // received bytes not yet a whole frame
        int64_t bytes_position = 0;  // the read index, in frames, of the first of those bytes
        CycleLearner cycle;
        bool asking = false;                                  // a timing update is on its way
        int eager_beats = 0;                                  // beats left of asking for timing often
        std::chrono::steady_clock::time_point last_audio{};   // when audio last came
        std::chrono::steady_clock::time_point zeros_since{};  // when digital silence began, while it lasts
    };

    PulseCapture(Connection connection, Kind kind, ProcessFilter belongs, ServerKind server);

    Result<void> connect_source_tap(std::string_view source, std::string_view media_name);
    Result<void> follow_processes();
    // Attaches a monitor to a playback stream of the tree, replacing a broken one.
    void consider(const SinkInputFacts& input);
    void ask_about_sink_input(uint32_t index);
    void attach_monitor(uint32_t sink_input, uint32_t sink);
    void forget_sink_input(uint32_t index);
    // Waits until no tap is still connecting.
    bool settle();
    // Asks the server for a tap's timing unless a request is already on its way.
    void ask_timing(Tap& tap);
    // Decides, once a beat, which taps ask for timing and which hold their audio.
    // `beat`: the number of the grid's beat this is, counted from the clock's epoch.
    void keep_time(int64_t beat, std::chrono::steady_clock::time_point now);
    void drain(Tap& tap, StreamRead& read);
    // Watches a tap's digital silence, and asks for replies often once sound follows it.
    void note_sound(Tap& tap, std::span<const float> samples);
    uint32_t tap_id_of(pa_stream* stream) const;
    Tap* tap_of(pa_stream* stream);

    static void on_stream_state(pa_stream* stream, void* self);
    static void on_timing(pa_stream* stream, int success, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* self);
    static void on_sink_input(pa_context* context, const pa_sink_input_info* info, int eol, void* self);

    Connection connection_;  // declared first: the taps' streams go before it
    Kind kind_;
    ProcessFilter belongs_;
    ServerKind server_;
    uint32_t next_tap_id_ = 0;
    std::vector<TapTiming> timings_;  // replies that came since the last read
    // Keyed by the monitored playback stream's index; a source tap is key 0.
    std::map<uint32_t, Tap> taps_;
    // Playback streams already found to belong to processes the filter refused.
    std::set<uint32_t> outside_tree_;
    bool source_lost_ = false;   // the one source of a Source stream failed
    std::vector<float> frames_;  // conversion space, reused
};

}  // namespace quom::linux_platform::pulse
