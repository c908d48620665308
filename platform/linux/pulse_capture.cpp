#include "pulse_capture.hpp"

#include "quom/audio_format.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace quom::linux_platform::pulse {
namespace {

constexpr size_t kFrameBytes = kChannels * sizeof(float);
constexpr auto kBeat = std::chrono::milliseconds(20);
// Audio asked for in 20 ms pieces (PipeWire sends its own, smaller ones anyway).
constexpr auto kFragmentBytes = static_cast<uint32_t>(frames_in(kBeat) * kFrameBytes);
// A tap asks for its timing every second beat for a second from when it is ready and
// from its first audio, and again for a second when audio or sound comes after a
// silence, then on every 25th beat: the caller fits a line through the replies, and
// their scatter averages out over many. All taps ask on the same beats of the shared
// grid: pipewire-pulse's replies are late by where in the graph's cycle they were asked,
// and taps asking on different beats would see different lateness.
constexpr int kEagerBeats = 50;
constexpr int64_t kEagerEvery = 2;    // beats
constexpr int64_t kTimingEvery = 25;  // beats: two replies a second
// A tap silent for longer (a paused app on PipeWire) asks often again.
constexpr auto kSilenceLimit = std::chrono::milliseconds(100);
constexpr uint32_t kSourceTap = 0;

ServerKind server_kind(Connection& connection) {
    auto facts = server_facts(connection);
    if (facts && facts->server_name.find("PipeWire") != std::string::npos) return ServerKind::PipeWire;
    return ServerKind::PulseAudio;
}

// How far the wall clock (the one timing replies are stamped with) is ahead of the
// monotonic clock right now.
int64_t wall_ahead_ns() {
    timespec wall{};
    timespec mono{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return (static_cast<int64_t>(wall.tv_sec) - static_cast<int64_t>(mono.tv_sec)) * 1'000'000'000 +
           (static_cast<int64_t>(wall.tv_nsec) - static_cast<int64_t>(mono.tv_nsec));
}

pa_stream_flags_t record_flags() {
    return static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
}

pa_buffer_attr record_buffer() {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    return attr;
}

StreamPtr new_record_stream(pa_context* context, std::string_view media_name) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(kFramesPerSecond),
                              static_cast<uint8_t>(kChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    auto properties = our_properties(media_name);
    return StreamPtr(
        pa_stream_new_with_proplist(context, std::string(media_name).c_str(), &spec, &map, properties.get()));
}

}  // namespace

PulseCapture::PulseCapture(Connection connection, Kind kind, ProcessFilter belongs, ServerKind server)
    : connection_(std::move(connection)), kind_(kind), belongs_(std::move(belongs)), server_(server) {}

PulseCapture::~PulseCapture() = default;

Result<std::unique_ptr<PulseCapture>> PulseCapture::record_source(Connection connection, std::string_view source,
                                                                  std::string_view media_name) {
    const ServerKind server = server_kind(connection);
    std::unique_ptr<PulseCapture> capture(new PulseCapture(std::move(connection), Kind::Source, nullptr, server));
    if (auto started = capture->connect_source_tap(source, media_name); !started) return started.pass_error();
    return capture;
}

Result<std::unique_ptr<PulseCapture>> PulseCapture::record_processes(Connection connection, ProcessFilter belongs) {
    const ServerKind server = server_kind(connection);
    std::unique_ptr<PulseCapture> capture(
        new PulseCapture(std::move(connection), Kind::ProcessTree, std::move(belongs), server));
    if (auto started = capture->follow_processes(); !started) return started.pass_error();
    return capture;
}

Result<void> PulseCapture::connect_source_tap(std::string_view source, std::string_view media_name) {
    Tap& tap = taps_.try_emplace(kSourceTap).first->second;
    tap.id = next_tap_id_++;
    tap.stream = new_record_stream(connection_.context(), media_name);
    if (!tap.stream) return Error{connection_.error()};
    pa_stream_set_state_callback(tap.stream.get(), on_stream_state, this);
    auto attr = record_buffer();
    std::string device(source);
    if (pa_stream_connect_record(tap.stream.get(), device.c_str(), &attr, record_flags()) < 0)
        return Error{connection_.error()};
    if (!settle()) return Error{connection_.error()};
    if (pa_stream_get_state(tap.stream.get()) != PA_STREAM_READY) return Error{connection_.error()};
    return {};
}

Result<void> PulseCapture::follow_processes() {
    pa_context_set_subscribe_callback(connection_.context(), on_subscription, this);
    // Subscribe before listing, so a stream that starts in between is not missed.
    OperationPtr subscribed(
        pa_context_subscribe(connection_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    if (!connection_.wait(std::move(subscribed))) return Error{connection_.error()};
    auto inputs = all_sink_inputs(connection_);
    if (!inputs) return inputs.pass_error();
    for (const auto& input : *inputs) consider(input);
    if (!settle()) return Error{connection_.error()};
    return {};
}

bool PulseCapture::settle() {
    for (;;) {
        bool waiting = false;
        for (const auto& [id, tap] : taps_) {
            const bool connecting = tap.stream && pa_stream_get_state(tap.stream.get()) == PA_STREAM_CREATING;
            waiting = waiting || connecting;
        }
        if (!waiting) return true;
        if (!connection_.iterate(std::chrono::microseconds(-1))) return false;
    }
}

void PulseCapture::ask_timing(Tap& tap) {
    if (tap.asking || !tap.ready) return;
    OperationPtr operation(pa_stream_update_timing_info(tap.stream.get(), on_timing, this));
    if (!operation) return;
    tap.asking = true;
}

PulseCapture::Tap* PulseCapture::tap_of(pa_stream* stream) {
    auto tap = taps_.find(tap_id_of(stream));
    if (tap == taps_.end() || tap->second.stream.get() != stream) return nullptr;
    return &tap->second;
}

void PulseCapture::on_timing(pa_stream* stream, int success, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    Tap* tap = capture->tap_of(stream);
    if (!tap) return;
    tap->asking = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!info || info->write_index_corrupt || info->read_index_corrupt || info->write_index < 0) return;
    // The reply is stamped on the wall clock; the timeline runs on the monotonic one.
    const int64_t stamped = static_cast<int64_t>(info->timestamp.tv_sec) * 1'000'000'000 +
                            static_cast<int64_t>(info->timestamp.tv_usec) * 1'000 - wall_ahead_ns();
    auto captured = captured_at_ns(stamped, info->source_usec, info->sink_usec);
    if (!captured) return;
    tap->cycle.add(info->write_index);
    // On PipeWire a tapped playback stream runs one cycle ahead of the output's monitor,
    // which reports no latency of its own: its audio is heard a cycle later.
    if (capture->server_ == ServerKind::PipeWire && capture->kind_ == Kind::ProcessTree)
        *captured += tap->cycle.nanoseconds();
    capture->timings_.push_back(
        TapTiming{tap->id, info->write_index / static_cast<int64_t>(kFrameBytes), std::chrono::nanoseconds(*captured)});
}

void PulseCapture::consider(const SinkInputFacts& input) {
    if (outside_tree_.contains(input.index)) return;
    // A stream's process id never changes, and a process never joins an app it left.
    if (!input.pid || !belongs_(*input.pid)) {
        outside_tree_.insert(input.index);
        return;
    }
    auto existing = taps_.find(input.index);
    if (existing != taps_.end() && existing->second.sink == input.sink) {
        const Tap& tap = existing->second;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(tap.stream.get()))) return;
        // A monitor the server refused outright is not asked for again until the stream
        // moves, so a refusal cannot turn into a busy loop.
        if (!tap.worked) return;
    }
    attach_monitor(input.index, input.sink);
}

void PulseCapture::attach_monitor(uint32_t sink_input, uint32_t sink) {
    // A fresh tap: a new stream starts its own timing.
    taps_.erase(sink_input);
    Tap& tap = taps_.try_emplace(sink_input).first->second;
    tap.id = next_tap_id_++;
    tap.sink = sink;
    tap.stream = new_record_stream(connection_.context(), "App sound");
    if (!tap.stream) {
        taps_.erase(sink_input);
        return;
    }
    pa_stream_set_state_callback(tap.stream.get(), on_stream_state, this);
    pa_stream_set_monitor_stream(tap.stream.get(), sink_input);
    auto attr = record_buffer();
    // No device named: the server records the monitor of the output the stream plays on.
    if (pa_stream_connect_record(tap.stream.get(), nullptr, &attr, record_flags()) < 0) taps_.erase(sink_input);
}

void PulseCapture::forget_sink_input(uint32_t index) {
    taps_.erase(index);
    outside_tree_.erase(index);
}

void PulseCapture::ask_about_sink_input(uint32_t index) {
    // The reply arrives in on_sink_input; the operation itself need not be kept.
    OperationPtr(pa_context_get_sink_input_info(connection_.context(), index, on_sink_input, this));
}

uint32_t PulseCapture::tap_id_of(pa_stream* stream) const {
    if (kind_ == Kind::Source) return kSourceTap;
    return pa_stream_get_monitor_stream(stream);
}

void PulseCapture::on_stream_state(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        // Its first audio is placed once the replies have come.
        if (Tap* tap = capture->tap_of(stream)) {
            tap->worked = true;
            tap->ready = true;
            tap->eager_beats = kEagerBeats;
            capture->ask_timing(*tap);
        }
        return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    if (Tap* tap = capture->tap_of(stream)) tap->ready = false;
    if (capture->kind_ == Kind::Source) {
        capture->source_lost_ = true;
        return;
    }
    // The server kills a monitor when its playback stream ends or moves to another output;
    // ask which it was. The broken stream stays until it is replaced or forgotten, since
    // it cannot be freed from inside its own callback.
    if (Tap* tap = capture->tap_of(stream)) tap->asking = false;
    capture->ask_about_sink_input(capture->tap_id_of(stream));
}

void PulseCapture::keep_time(int64_t beat, std::chrono::steady_clock::time_point now) {
    for (auto& [id, tap] : taps_) {
        if (!tap.ready) continue;
        const size_t readable = pa_stream_readable_size(tap.stream.get());
        tap.readable = readable == static_cast<size_t>(-1) ? 0 : readable;
        if (tap.readable > 0) {
            // A tap's first audio, and audio after a silence (a paused app resuming), is
            // placed from the replies that follow it: a tap that is ready before its app
            // plays (PipeWire starts a monitor before the audio flows) would otherwise
            // have spent its quick replies on nothing.
            if (tap.last_audio == std::chrono::steady_clock::time_point{} || now - tap.last_audio > kSilenceLimit)
                tap.eager_beats = kEagerBeats;
            tap.last_audio = now;
        }
        const bool eager = tap.eager_beats > 0;
        if (eager) --tap.eager_beats;
        if (beat % (eager ? kEagerEvery : kTimingEvery) == 0) ask_timing(tap);
    }
}

void PulseCapture::note_sound(Tap& tap, std::span<const float> samples) {
    const auto never = std::chrono::steady_clock::time_point{};
    if (std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0F; })) {
        if (tap.zeros_since == never) tap.zeros_since = std::chrono::steady_clock::now();
        return;
    }
    // Sound after digital silence (a stopped app on PulseAudio resuming) is placed afresh
    // from replies: ask for them often.
    if (tap.zeros_since != never && std::chrono::steady_clock::now() - tap.zeros_since > kSilenceLimit)
        tap.eager_beats = kEagerBeats;
    tap.zeros_since = never;
}

void PulseCapture::drain(Tap& tap, StreamRead& read) {
    pa_stream* stream = tap.stream.get();
    if (!tap.ready || tap.readable == 0) return;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (!info) return;
    // The read index is where the next piece starts; dropping a piece moves it on by the
    // piece's size, as libpulse moves its own, and a hole moves it on by the audio the
    // server lost. Only what was there at the beat is taken: each call into libpulse costs
    // a system call, so none is spent on an empty stream.
    int64_t read_index = info->read_index;
    for (size_t left = tap.readable; left > 0;) {
        const void* data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
        const int64_t position = read_index / static_cast<int64_t>(kFrameBytes);
        if (!data) {
            // A hole: audio the server lost. The next piece's position shows how much.
            tap.bytes.clear();
        } else if (tap.bytes.empty() && size % kFrameBytes == 0 &&
                   read_index % static_cast<int64_t>(kFrameBytes) == 0) {
            // The usual case: whole frames, handed on without a detour.
            const std::span samples(static_cast<const float*>(data), size / sizeof(float));
            note_sound(tap, samples);
            read.add(tap.id, position, samples);
        } else {
            const auto* bytes = static_cast<const uint8_t*>(data);
            if (tap.bytes.empty()) tap.bytes_position = position;
            tap.bytes.insert(tap.bytes.end(), bytes, bytes + size);
            const size_t frames = tap.bytes.size() / kFrameBytes;
            frames_.resize(frames * kChannels);
            std::memcpy(frames_.data(), tap.bytes.data(), frames * kFrameBytes);
            tap.bytes.erase(tap.bytes.begin(), tap.bytes.begin() + static_cast<std::ptrdiff_t>(frames * kFrameBytes));
            note_sound(tap, frames_);
            read.add(tap.id, tap.bytes_position, frames_);
            tap.bytes_position += static_cast<int64_t>(frames);
        }
        pa_stream_drop(stream);
        read_index += static_cast<int64_t>(size);
        left -= std::min(left, size);
    }
    tap.readable = 0;
}

void PulseCapture::on_subscription(pa_context*, pa_subscription_event_type_t event, uint32_t index, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        capture->forget_sink_input(index);
        return;
    }
    // New, or changed (possibly moved to another output).
    if (!capture->outside_tree_.contains(index)) capture->ask_about_sink_input(index);
}

void PulseCapture::on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    if (eol != 0 || !info) return;
    static_cast<PulseCapture*>(self)->consider(facts_of(*info));
}

bool PulseCapture::read(StreamRead& read) {
    // Look for audio on a 20 ms grid of the monotonic clock rather than whenever a piece
    // arrives: some servers hand audio over in pieces smaller than asked for, and each
    // wake-up costs more than the copying. Every stream shares the grid.
    const auto now = std::chrono::steady_clock::now();
    const auto beat = std::chrono::steady_clock::time_point((now.time_since_epoch() / kBeat + 1) * kBeat);
    std::this_thread::sleep_until(beat);
    if (!connection_.dispatch_pending() || source_lost_) return false;
    keep_time(beat.time_since_epoch() / kBeat, std::chrono::steady_clock::now());
    // The replies first: they may be about audio this read carries.
    read.timings.insert(read.timings.end(), timings_.begin(), timings_.end());
    timings_.clear();
    read.spread = server_ == ServerKind::PipeWire ? TimingSpread::OnlyLate : TimingSpread::EitherWay;
    // PipeWire resamples every device to its graph's clock.
    read.one_clock = server_ == ServerKind::PipeWire;
    read.live_taps = 0;
    for (auto& [id, tap] : taps_) {
        drain(tap, read);
        if (tap.ready) ++read.live_taps;
    }
    return true;
}

}  // namespace quom::linux_platform::pulse
