#include "quom/ring.hpp"

#include <algorithm>

namespace quom {

SampleRing::SampleRing() : buf_(kSamplesPerSecond, 0.0F) {}

void SampleRing::reset(size_t capacity) {
    // A fresh vector rather than a refill: the old storage may be a different size.
    buf_ = std::vector<float>(capacity, 0.0F);
    pos_ = 0;
}

void SampleRing::write(std::span<const float> chunk) {
    const size_t capacity = buf_.size();
    const size_t kept = std::min(chunk.size(), capacity);
    // A chunk at least as long as the ring keeps only its newest samples.
    const std::span<const float> newest = chunk.last(kept);
    const size_t first = std::min(kept, capacity - pos_);
    std::copy_n(newest.begin(), first, buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    std::copy(newest.begin() + static_cast<std::ptrdiff_t>(first), newest.end(), buf_.begin());
    pos_ = (pos_ + kept) % capacity;
}

void SampleRing::write_silence(size_t count) {
    const size_t capacity = buf_.size();
    const size_t zeros = std::min(count, capacity);
    const size_t first = std::min(zeros, capacity - pos_);
    std::fill_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), first, 0.0F);
    std::fill_n(buf_.begin(), zeros - first, 0.0F);
    pos_ = (pos_ + zeros) % capacity;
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
