#pragma once

#include <chrono>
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

// How an audio server's timing replies stray from the truth.
enum class TimingSpread {
    EitherWay,  // a little early or late, evenly
    OnlyLate,   // late by up to one cycle of the server, never early
};

// A run of one tap's audio, as the server delivered it: consecutive frames of that tap.
struct TapPiece {
    uint32_t tap = 0;      // which tap of the stream; a tap's number is never reused
    int64_t position = 0;  // the tap's own count of its frames at the first one
    size_t offset = 0;     // where its samples start in the read's samples
    size_t count = 0;      // its samples, interleaved stereo (twice its frames)
};

// One timing reply: when a tap's frame was captured (heard, for an output).
struct TapTiming {
    uint32_t tap = 0;
    int64_t position = 0;                  // the tap's frame count the reply speaks of
    std::chrono::nanoseconds captured{0};  // on the monotonic clock
};

// One read of a stream, before it is placed on the timeline: each tap's audio at its own
// frame count, and the replies that say when those frames were captured. Within a tap, a
// piece that starts past where the previous one ended marks audio the server lost. Reused
// from read to read, so steady reading does not allocate.
struct StreamRead {
    std::vector<float> samples;
    std::vector<TapPiece> pieces;
    std::vector<TapTiming> timings;
    TimingSpread spread = TimingSpread::EitherWay;
    // Every stream of the server runs on its one graph clock (PipeWire): no tap is
    // steered, whatever its replies suggest, and the tracks stay in step with each other.
    bool one_clock = false;
    size_t live_taps = 1;  // taps recording now; an app that plays nothing has none

    void clear() {
        samples.clear();
        pieces.clear();
        timings.clear();
    }

    // Appends a piece of `tap` starting at its frame `position`; a trailing odd sample is left out.
    void add(uint32_t tap, int64_t position, std::span<const float> piece) {
        const size_t count = piece.size() / 2 * 2;
        if (count == 0) {
            return;
        }
        pieces.push_back(TapPiece{tap, position, samples.size(), count});
        samples.insert(samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
    }

    std::span<const float> samples_of(const TapPiece& piece) const {
        return std::span<const float>(samples).subspan(piece.offset, piece.count);
    }
};

}  // namespace quom
