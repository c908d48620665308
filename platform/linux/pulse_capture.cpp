#include "pulse_capture.hpp"

#include "proc_process_list.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace quom::linux_platform::pulse {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr size_t kFrameBytes = kChannels * sizeof(float);
// Audio asked for in 20 ms pieces (PipeWire sends its own, smaller ones anyway).
constexpr uint32_t kFragmentBytes = kRate / 50 * kFrameBytes;
constexpr auto kReadWait = std::chrono::milliseconds(20);
// Playback streams of one app reach us up to a fragment apart; one that falls further
// behind than this (paused, or a server that sends nothing for it) no longer holds the mix.
constexpr int64_t kMixLagFrames = kRate / 20;
constexpr uint32_t kSourceTap = 0;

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
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    auto properties = our_properties(media_name);
    return StreamPtr(pa_stream_new_with_proplist(context, std::string(media_name).c_str(), &spec, &map,
                                                 properties.get()));
}

}  // namespace

PulseCapture::PulseCapture(Connection connection, Kind kind, uint32_t root_pid)
    : connection_(std::move(connection)), kind_(kind), root_pid_(root_pid), mixer_(kMixLagFrames) {}

PulseCapture::~PulseCapture() = default;

Result<std::unique_ptr<PulseCapture>> PulseCapture::record_source(Connection connection, std::string_view source,
                                                                  std::string_view media_name) {
    std::unique_ptr<PulseCapture> capture(new PulseCapture(std::move(connection), Kind::Source, 0));
    if (auto started = capture->connect_source_tap(source, media_name); !started)
        return started.pass_error();
    return capture;
}

Result<std::unique_ptr<PulseCapture>> PulseCapture::record_process_tree(Connection connection, uint32_t root_pid) {
    std::unique_ptr<PulseCapture> capture(new PulseCapture(std::move(connection), Kind::ProcessTree, root_pid));
    if (auto started = capture->follow_process_tree(); !started)
        return started.pass_error();
    return capture;
}

Result<void> PulseCapture::connect_source_tap(std::string_view source, std::string_view media_name) {
    Tap& tap = taps_[kSourceTap];
    tap.stream = new_record_stream(connection_.context(), media_name);
    if (!tap.stream)
        return Error{connection_.error()};
    pa_stream_set_state_callback(tap.stream.get(), on_stream_state, this);
    pa_stream_set_read_callback(tap.stream.get(), on_stream_readable, this);
    auto attr = record_buffer();
    std::string device(source);
    if (pa_stream_connect_record(tap.stream.get(), device.c_str(), &attr, record_flags()) < 0)
        return Error{connection_.error()};
    if (!settle())
        return Error{connection_.error()};
    if (pa_stream_get_state(tap.stream.get()) != PA_STREAM_READY)
        return Error{connection_.error()};
    return {};
}

Result<void> PulseCapture::follow_process_tree() {
    pa_context_set_subscribe_callback(connection_.context(), on_subscription, this);
    // Subscribe before listing, so a stream that starts in between is not missed.
    OperationPtr subscribed(pa_context_subscribe(connection_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    if (!connection_.wait(std::move(subscribed)))
        return Error{connection_.error()};
    auto inputs = all_sink_inputs(connection_);
    if (!inputs)
        return inputs.pass_error();
    for (const auto& input : *inputs)
        consider(input);
    if (!settle())
        return Error{connection_.error()};
    return {};
}

bool PulseCapture::settle() {
    for (;;) {
        bool connecting = false;
        for (const auto& [id, tap] : taps_)
            connecting = connecting || (tap.stream && pa_stream_get_state(tap.stream.get()) == PA_STREAM_CREATING);
        if (!connecting)
            return true;
        if (!connection_.iterate(std::chrono::microseconds(-1)))
            return false;
    }
}

void PulseCapture::consider(const SinkInputFacts& input) {
    if (outside_tree_.contains(input.index))
        return;
    // A stream's process id never changes, and a process never joins a tree it left.
    if (!input.pid || !is_in_process_tree(*input.pid, root_pid_)) {
        outside_tree_.insert(input.index);
        return;
    }
    auto existing = taps_.find(input.index);
    if (existing != taps_.end() && existing->second.sink == input.sink) {
        const Tap& tap = existing->second;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(tap.stream.get())))
            return;
        // A monitor the server refused outright is not asked for again until the stream
        // moves, so a refusal cannot turn into a busy loop.
        if (!tap.worked)
            return;
    }
    attach_monitor(input.index, input.sink);
}

void PulseCapture::attach_monitor(uint32_t sink_input, uint32_t sink) {
    mixer_.remove_input(sink_input);
    Tap& tap = taps_[sink_input];
    tap.sink = sink;
    tap.worked = false;
    tap.bytes.clear();
    tap.stream = new_record_stream(connection_.context(), "App sound");
    if (!tap.stream) {
        taps_.erase(sink_input);
        return;
    }
    pa_stream_set_state_callback(tap.stream.get(), on_stream_state, this);
    pa_stream_set_read_callback(tap.stream.get(), on_stream_readable, this);
    pa_stream_set_monitor_stream(tap.stream.get(), sink_input);
    auto attr = record_buffer();
    // No device named: the server records the monitor of the output the stream plays on.
    if (pa_stream_connect_record(tap.stream.get(), nullptr, &attr, record_flags()) < 0)
        taps_.erase(sink_input);
}

void PulseCapture::forget_sink_input(uint32_t index) {
    taps_.erase(index);
    mixer_.remove_input(index);
    outside_tree_.erase(index);
}

void PulseCapture::ask_about_sink_input(uint32_t index) {
    // The reply arrives in on_sink_input; the operation itself need not be kept.
    OperationPtr(pa_context_get_sink_input_info(connection_.context(), index, on_sink_input, this));
}

uint32_t PulseCapture::tap_id_of(pa_stream* stream) const {
    if (kind_ == Kind::Source)
        return kSourceTap;
    return pa_stream_get_monitor_stream(stream);
}

void PulseCapture::on_stream_state(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && capture->kind_ == Kind::ProcessTree) {
        auto tap = capture->taps_.find(capture->tap_id_of(stream));
        if (tap != capture->taps_.end() && tap->second.stream.get() == stream)
            tap->second.worked = true;
        return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    if (capture->kind_ == Kind::Source) {
        capture->source_lost_ = true;
        return;
    }
    // The server kills a monitor when its playback stream ends or moves to another output;
    // ask which it was. The broken stream stays until it is replaced or forgotten, since
    // it cannot be freed from inside its own callback.
    auto id = capture->tap_id_of(stream);
    capture->mixer_.remove_input(id);
    capture->ask_about_sink_input(id);
}

void PulseCapture::on_stream_readable(pa_stream* stream, size_t, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    auto id = capture->tap_id_of(stream);
    auto tap = capture->taps_.find(id);
    if (tap == capture->taps_.end() || tap->second.stream.get() != stream)
        return;
    capture->drain(id, tap->second, stream);
}

void PulseCapture::drain(uint32_t tap_id, Tap& tap, pa_stream* stream) {
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
            break;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (bytes && tap.bytes.empty() && size % kFrameBytes == 0) {
            // The usual case: whole frames, handed on without a detour.
            deliver(tap_id, std::span(static_cast<const float*>(data), size / sizeof(float)));
        } else {
            // A hole (no data but a size) is audio the server lost: keep time with silence.
            if (bytes)
                tap.bytes.insert(tap.bytes.end(), bytes, bytes + size);
            else
                tap.bytes.insert(tap.bytes.end(), size, 0);
            const size_t frames = tap.bytes.size() / kFrameBytes;
            frames_.resize(frames * kChannels);
            std::memcpy(frames_.data(), tap.bytes.data(), frames * kFrameBytes);
            tap.bytes.erase(tap.bytes.begin(), tap.bytes.begin() + static_cast<std::ptrdiff_t>(frames * kFrameBytes));
            deliver(tap_id, frames_);
        }
        pa_stream_drop(stream);
    }
}

void PulseCapture::deliver(uint32_t tap_id, std::span<const float> samples) {
    if (samples.empty())
        return;
    if (kind_ == Kind::Source) {
        ready_.insert(ready_.end(), samples.begin(), samples.end());
        return;
    }
    mixer_.add_input(tap_id);
    mixer_.push(tap_id, samples);
}

void PulseCapture::on_subscription(pa_context*, pa_subscription_event_type_t event, uint32_t index, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        return;
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        capture->forget_sink_input(index);
        return;
    }
    // New, or changed (possibly moved to another output).
    if (!capture->outside_tree_.contains(index))
        capture->ask_about_sink_input(index);
}

void PulseCapture::on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    if (eol != 0 || !info)
        return;
    static_cast<PulseCapture*>(self)->consider(facts_of(*info));
}

bool PulseCapture::read(std::vector<float>& samples) {
    // Look for audio on a 20 ms beat rather than whenever a piece arrives: some servers
    // hand audio over in pieces smaller than asked for, and each wake-up costs more than
    // the copying. A late caller is served at once and the beat starts again from there.
    const auto now = std::chrono::steady_clock::now();
    const auto due = last_wake_ + kReadWait;
    if (due > now)
        std::this_thread::sleep_until(due);
    last_wake_ = std::max(due, now);
    if (!connection_.dispatch_pending() || source_lost_)
        return false;
    if (kind_ == Kind::Source) {
        samples.insert(samples.end(), ready_.begin(), ready_.end());
        ready_.clear();
        return true;
    }
    mixer_.take(samples);
    return true;
}

}  // namespace quom::linux_platform::pulse
