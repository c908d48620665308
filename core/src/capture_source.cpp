#include "quom/capture_source.hpp"

#include <bit>
#include <utility>

namespace quom {

std::string_view source_state_text(SourceState state) {
    switch (state) {
        case SourceState::Off: return "off";
        case SourceState::Waiting: return "waiting";
        case SourceState::Live: return "live";
    }
    return "off";
}

SourceStatus CaptureSource::status() const {
    std::lock_guard lock(status_lock_);
    return status_;
}

void CaptureSource::set_status(SourceState status, std::string detail) {
    SourceStatus next{status, std::move(detail)};
    std::lock_guard lock(status_lock_);
    status_ = std::move(next);
}

void CaptureSource::raise_level(float peak) {
    // Non-negative floats order the same as their bit patterns, so the maximum
    // can be taken on the integers.
    const uint32_t bits = std::bit_cast<uint32_t>(peak);
    uint32_t current = level_bits_.load();
    while (bits > current && !level_bits_.compare_exchange_weak(current, bits)) {
    }
}

float CaptureSource::take_level() {
    return std::bit_cast<float>(level_bits_.exchange(std::bit_cast<uint32_t>(0.0F)));
}

void CaptureSource::write(std::span<const float> samples) {
    std::lock_guard lock(ring_lock_);
    ring_.write(samples);
}

void CaptureSource::write_silence(size_t count) {
    std::lock_guard lock(ring_lock_);
    ring_.write_silence(count);
}

void CaptureSource::reset_ring(size_t capacity) {
    std::lock_guard lock(ring_lock_);
    ring_.reset(capacity);
}

size_t CaptureSource::ring_capacity() const {
    std::lock_guard lock(ring_lock_);
    return ring_.capacity();
}

std::vector<float> CaptureSource::last(size_t count) const {
    std::lock_guard lock(ring_lock_);
    return ring_.last(count);
}

void CaptureSource::last_of_both(const CaptureSource& voice, const CaptureSource& mic, size_t count,
                                 std::vector<float>& voice_out, std::vector<float>& mic_out) {
    // Both copies under both locks, so the two tracks end at the same instant.
    // Voice before mic, released in reverse: the one lock order of the app.
    std::lock_guard voice_lock(voice.ring_lock_);
    voice_out = voice.ring_.last(count);
    std::lock_guard mic_lock(mic.ring_lock_);
    mic_out = mic.ring_.last(count);
}

}  // namespace quom
