#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quom {

// A run of one read's audio and where it lies on the timeline both tracks share:
// frame = the monotonic clock × 48,000 (the clock of Clock::monotonic_now).
struct AudioPiece {
    int64_t frame = 0;  // the timeline frame of its first sample
    size_t offset = 0;  // where its samples start in the block's samples
    size_t count = 0;   // its samples, interleaved stereo (twice its frames)
};

// One read's audio: pieces laid end to end in one sample buffer. Pieces of one tap of
// the audio server never overlap; pieces of different taps of the same track may, and
// are summed where they do. Reused from read to read, so steady reading does not allocate.
struct AudioBlock {
    std::vector<float> samples;
    std::vector<AudioPiece> pieces;

    void clear() {
        samples.clear();
        pieces.clear();
    }

    // Appends a piece starting at `frame`; a trailing odd sample is left out.
    void add(int64_t frame, std::span<const float> piece) {
        const size_t count = piece.size() / 2 * 2;
        if (count == 0) {
            return;
        }
        pieces.push_back(AudioPiece{frame, samples.size(), count});
        samples.insert(samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
    }

    std::span<const float> samples_of(const AudioPiece& piece) const {
        return std::span<const float>(samples).subspan(piece.offset, piece.count);
    }
};

}  // namespace quom
