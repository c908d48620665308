#include "quom/ring.hpp"

#include <algorithm>
#include <functional>

namespace quom {

SampleRing::SampleRing() : buf_(kSamplesPerSecond, 0.0F) {}

void SampleRing::reset(size_t capacity) {
    // A fresh vector rather than a refill: the old storage may be a different size.
    buf_ = std::vector<float>(capacity, 0.0F);
    pos_ = 0;
    end_frame_ = 0;
}

size_t SampleRing::slot_of(int64_t frame) const {
    const auto capacity = static_cast<int64_t>(buf_.size());
    const int64_t back = (end_frame_ - frame) * 2;  // samples before the end, 0 … capacity
    return static_cast<size_t>((static_cast<int64_t>(pos_) - back % capacity + capacity) % capacity);
}

void SampleRing::copy_to(size_t slot, std::span<const float> samples) {
    const size_t first = std::min(samples.size(), buf_.size() - slot);
    std::copy_n(samples.begin(), first, buf_.begin() + static_cast<std::ptrdiff_t>(slot));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), buf_.begin());
}

void SampleRing::write(std::span<const float> chunk) {
    const size_t capacity = buf_.size();
    const size_t kept = std::min(chunk.size(), capacity);
    // A chunk at least as long as the ring keeps only its newest samples.
    copy_to(pos_, chunk.last(kept));
    pos_ = (pos_ + kept) % capacity;
    end_frame_ += static_cast<int64_t>(chunk.size() / 2);
}

void SampleRing::write_silence(size_t count) {
    const size_t capacity = buf_.size();
    const size_t zeros = std::min(count, capacity);
    const size_t first = std::min(zeros, capacity - pos_);
    std::fill_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), first, 0.0F);
    std::fill_n(buf_.begin(), zeros - first, 0.0F);
    pos_ = (pos_ + zeros) % capacity;
    end_frame_ += static_cast<int64_t>(count / 2);
}

void SampleRing::pad_to(int64_t frame) {
    if (frame <= end_frame_) {
        return;
    }
    // Whole frames of silence, at most one ring of them; the end lands on `frame` exactly.
    const int64_t gap = frame - end_frame_;
    write_silence(static_cast<size_t>(std::min(gap, capacity_frames())) * 2);
    end_frame_ = frame;
}

void SampleRing::move_end_to(int64_t frame) { end_frame_ = std::max(end_frame_, frame); }

void SampleRing::mix_at(int64_t frame, std::span<const float> piece) {
    const auto frames = static_cast<int64_t>(piece.size() / 2);
    int64_t start = frame;
    const int64_t stop = frame + frames;
    // Only the newest ring's worth of the piece and of the ring can meet.
    start = std::max({start, end_frame_ - capacity_frames(), stop - capacity_frames()});
    if (start >= stop) {
        return;  // older than anything the ring holds
    }
    if (start > end_frame_) {
        pad_to(start);
    }
    const auto at = [&](int64_t f) { return piece.subspan(static_cast<size_t>(f - frame) * 2); };
    // Over frames already held: add, in at most two runs of slots.
    const int64_t added_until = std::min(stop, end_frame_);
    if (start < added_until) {
        const std::span<const float> added = at(start).first(static_cast<size_t>(added_until - start) * 2);
        const size_t slot = slot_of(start);
        const size_t first = std::min(added.size(), buf_.size() - slot);
        const auto into = buf_.begin() + static_cast<std::ptrdiff_t>(slot);
        std::transform(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(first), into, into, std::plus<>());
        std::transform(added.begin() + static_cast<std::ptrdiff_t>(first), added.end(), buf_.begin(), buf_.begin(),
                       std::plus<>());
    }
    // Past the end: copy.
    if (stop > end_frame_) {
        write(at(end_frame_).first(static_cast<size_t>(stop - end_frame_) * 2));
    }
}

std::vector<float> SampleRing::ending_at(int64_t end, size_t n) const {
    const size_t count = std::min(n, buf_.size()) / 2 * 2;
    std::vector<float> out(count, 0.0F);
    const int64_t first_frame = end - static_cast<int64_t>(count / 2);
    // The stretch of it the ring holds, copied in at most two blocks.
    const int64_t from = std::max(first_frame, end_frame_ - capacity_frames());
    const int64_t to = std::min(end, end_frame_);
    if (from >= to) {
        return out;
    }
    const size_t length = static_cast<size_t>(to - from) * 2;
    const size_t slot = slot_of(from);
    const auto into = out.begin() + (from - first_frame) * 2;
    const size_t first = std::min(length, buf_.size() - slot);
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(slot), first, into);
    std::copy_n(buf_.begin(), length - first, into + static_cast<std::ptrdiff_t>(first));
    return out;
}

std::vector<float> SampleRing::last(size_t n) const {
    if (n == 0) return {};
    const size_t capacity = buf_.size();
    const size_t count = std::min(n, capacity);
    const size_t start = (capacity - count + pos_) % capacity;
    const auto begin = buf_.begin();
    std::vector<float> out;
    out.reserve(count);
    if (start + count <= capacity) {
        const auto from = begin + static_cast<std::ptrdiff_t>(start);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(count));
        return out;
    }
    // The stretch wraps: the tail of the storage, then its head.
    out.insert(out.end(), begin + static_cast<std::ptrdiff_t>(start), buf_.end());
    out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(start + count - capacity));
    return out;
}

}  // namespace quom
