/*
 * Sums the inputs on one timeline counted in frames. push adds samples at the input's own cursor,
 * and take hands out what the slowest input has reached, within the allowed lag. No cursor is ever
 * below emitted_, which keeps offsets into pending_ from going negative.
 */
#include "stream_mixer.hpp"

#include <algorithm>

namespace quom::linux_platform {

StreamMixer::StreamMixer(int64_t max_lag_frames) : max_lag_frames_(max_lag_frames) {}

void StreamMixer::add_input(uint32_t id) {
    // Adding an id twice keeps its existing cursor.
    cursors_.try_emplace(id, std::max(newest_, emitted_));
}

void StreamMixer::remove_input(uint32_t id) {
    cursors_.erase(id);
}

bool StreamMixer::has_input(uint32_t id) const {
    return cursors_.contains(id);
}

void StreamMixer::push(uint32_t id, std::span<const float> samples) {
    auto input = cursors_.find(id);
    if (input == cursors_.end())
        return;
    const auto frames = static_cast<int64_t>(samples.size() / 2);
    int64_t& cursor = input->second;
    // Two samples make a frame: with cursor 110 and emitted_ 100, writing starts at sample 20.
    const auto start = static_cast<size_t>((cursor - emitted_) * 2);
    const auto count = static_cast<size_t>(frames * 2);
    if (pending_.size() < start)
        pending_.resize(start, 0.0f);
    // Sum where other inputs already put audio, copy beyond it.
    const size_t overlap = std::min(count, pending_.size() - start);
    for (size_t i = 0; i < overlap; ++i)
        pending_[start + i] += samples[i];
    pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(overlap),
                    samples.begin() + static_cast<std::ptrdiff_t>(count));
    cursor += frames;
    newest_ = std::max(newest_, cursor);
}

void StreamMixer::take(std::vector<float>& out) {
    // With no inputs left, everything still pending is ready.
    int64_t ready = newest_;
    for (const auto& [id, cursor] : cursors_)
        ready = std::min(ready, cursor);
    // With newest_ 1000, a lag of 200 and the slowest cursor at 700, frames up to 800 go out and
    // that cursor moves to 800.
    ready = std::max(ready, newest_ - max_lag_frames_);
    if (ready <= emitted_)
        return;
    // Inputs left behind continue from here; what they missed stays silence.
    for (auto& [id, cursor] : cursors_)
        cursor = std::max(cursor, ready);
    const auto count = static_cast<size_t>((ready - emitted_) * 2);
    out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    emitted_ = ready;
}

}  // namespace quom::linux_platform
