/*
 * Keeps one track's shared state between the thread that records it and the code that shows or
 * saves it. The status is guarded by `status_lock_`, the meter level is a lone atomic, and the
 * ring with `heard_end_` is guarded by `ring_lock_`. Recording mixes audio in and pads with
 * silence; `heard_end_` remembers how far real audio reaches, which `cut_frame` uses to choose
 * where a clip ends.
 */
#include "quom/capture_source.hpp"

#include <algorithm>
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
    // A failed exchange reloads `current`, so the loop ends as soon as another thread has stored
    // an equal or higher peak.
    while (bits > current && !level_bits_.compare_exchange_weak(current, bits)) {}
}

// Reads and zeroes in one step, so a peak raised in between counts towards the next reading.
float CaptureSource::take_level() { return std::bit_cast<float>(level_bits_.exchange(std::bit_cast<uint32_t>(0.0F))); }

namespace {

// Audio still on its way is waited for this long when a clip is cut.
constexpr int64_t kLateAudioFrames = 9'600;

}  // namespace

void CaptureSource::write(std::span<const float> samples) {
    std::lock_guard lock(ring_lock_);
    ring_.write(samples);
    heard_end_ = ring_.end_frame();
}

// Leaves `heard_end_` alone: silence is not heard audio.
void CaptureSource::write_silence(size_t count) {
    std::lock_guard lock(ring_lock_);
    ring_.write_silence(count);
}

void CaptureSource::mix(const AudioBlock& block, int64_t latest_start) {
    std::lock_guard lock(ring_lock_);
    for (const AudioPiece& piece : block.pieces) {
        if (piece.frame <= latest_start) {
            ring_.mix_at(piece.frame, block.samples_of(piece));
            // `count` is in samples, two per frame: 960 samples at frame 1000 end at 1480. The
            // maximum keeps a late piece from moving the mark back.
            heard_end_ = std::max(heard_end_, piece.frame + static_cast<int64_t>(piece.count / 2));
        }
    }
}

void CaptureSource::pad_to(int64_t frame) {
    std::lock_guard lock(ring_lock_);
    ring_.pad_to(frame);
}

void CaptureSource::reset_ring(size_t capacity) {
    std::lock_guard lock(ring_lock_);
    ring_.reset(capacity);
    heard_end_ = 0;
}

size_t CaptureSource::ring_capacity() const {
    std::lock_guard lock(ring_lock_);
    return ring_.capacity();
}

int64_t CaptureSource::end_frame() const {
    std::lock_guard lock(ring_lock_);
    return ring_.end_frame();
}

std::vector<float> CaptureSource::last(size_t count) const {
    std::lock_guard lock(ring_lock_);
    return ring_.last(count);
}

int64_t CaptureSource::last_of_both(const CaptureSource& voice, const CaptureSource& mic, size_t count,
                                    std::vector<float>& voice_out, std::vector<float>& mic_out) {
    // Both copies under both locks, cut at the frame both rings have reached, so the two
    // tracks end at the same instant. Voice before mic, released in reverse: the one lock
    // order of the app.
    std::lock_guard voice_lock(voice.ring_lock_);
    std::lock_guard mic_lock(mic.ring_lock_);
    const int64_t end = std::min(voice.cut_frame(), mic.cut_frame());
    voice_out = voice.ring_.ending_at(end, count);
    mic_out = mic.ring_.ending_at(end, count);
    return end;
}

void CaptureSource::continue_both_at(CaptureSource& voice, CaptureSource& mic, int64_t frame, int64_t gap_frames) {
    std::lock_guard voice_lock(voice.ring_lock_);
    std::lock_guard mic_lock(mic.ring_lock_);
    const int64_t newest = std::max(voice.ring_.end_frame(), mic.ring_.end_frame());
    if (frame - newest <= gap_frames) {
        return;
    }
    // Both rings move by the same distance, so their offset survives: ends 100000 and 99000 with
    // frame 200000 become 200000 and 199000.
    voice.ring_.move_end_to(voice.ring_.end_frame() + (frame - newest));
    mic.ring_.move_end_to(mic.ring_.end_frame() + (frame - newest));
    voice.heard_end_ += frame - newest;
    mic.heard_end_ += frame - newest;
}

// Call with `ring_lock_` held. With the end at 48000, audio heard up to 40000 is 8000 behind, so
// the cut is at 40000. Heard only up to 30000, the track counts as silent and the cut is at 48000.
int64_t CaptureSource::cut_frame() const {
    const int64_t end = ring_.end_frame();
    const int64_t heard = std::min(heard_end_, end);
    return end - heard <= kLateAudioFrames ? heard : end;
}

}  // namespace quom
