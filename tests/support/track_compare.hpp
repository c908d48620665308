#pragma once

// Whether a clip track is a faithful copy of what the audio server delivered: the track is
// laid against an independent recording of the same device (the reference) and walked
// frame by frame. Consecutive samples of the track must be consecutive samples of the
// reference; where they are not, the walk says how:
//   a jump   the rest of the track follows the reference at another offset: frames were
//            cut (shift < 0) or inserted (shift > 0, zeros or anything else);
//   a hole   a run of at least `min_hole` exact zeros where the reference at the current
//            offset holds sound, the offset unchanged or not;
//   unmatched frames that follow the reference nowhere (inserted frames among them; a
//            stretch played twice is a jump whose frames all match).
// Every frame of the track is matched, in a hole, unmatched, or outside: laid before the
// reference's start or after its end at the offset the walk follows, so not compared.
//
// The two are copies of the same float samples, perhaps one of them through 16-bit
// samples, so samples agree within `tolerance`. An offset is believed when `confirm`
// frames in a row agree at it; where several offsets would do, the nearest to the current
// one wins. That is only unambiguous when the signal does not come back near itself, within
// the tolerance, at any lag the search can reach: a sine whose frequency divides 48000 Hz
// (1000 Hz: every 48 frames) makes every shift by a whole number of periods look the same.
// The test signal should be a phase-continuous sine of amplitude A and a frequency f whose
// greatest common divisor with 48000 is g: it repeats exactly every 48000 / g frames, and at
// every other lag differs from itself by at least 2 pi A g / 48000 within any window longer
// than half its period (the confirm window of 64 frames: f above 375 Hz). That must be
// above the tolerance, and 48000 / g far longer than the shifts to measure: 441 Hz or
// 1323 Hz (g = 3: every 16000 frames, 9.8e-5 apart at A = 0.25) will do; 997 Hz (g = 1)
// comes within 3.3e-5 of itself 4333 frames later. Shifts of more than half the exact
// repeat, and the absolute offset in a reference longer than it, stay ambiguous: the first
// offset is the one at which most of the track agrees, and silences in both recordings
// tell the candidates apart.
//
// Events closer together than `confirm` frames are reported as one. The cost is about one
// pass over the track plus, per event, 2 * max_shift comparisons, and one pass over the
// reference for the first offset and for every event that the nearby search cannot explain.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quom::test {

struct CompareOptions {
    // Two steps of 16-bit audio: a sample rounded or truncated to 16 bits still agrees.
    float tolerance = 2.0F / 32768.0F;
    // The shortest run of exact zeros that counts as a hole.
    size_t min_hole = 16;
    // Frames in a row that must agree before an offset is believed.
    size_t confirm = 64;
    // How far from the current offset the nearby search looks (100 ms) before it searches
    // the whole reference.
    size_t max_shift = 4800;
};

struct TrackJump {
    size_t at = 0;      // the track frame where the track leaves the offset it followed
    int64_t shift = 0;  // frames inserted (> 0) or cut (< 0) there
    size_t zeros = 0;   // exact zeros among its unmatched frames: silence inserted

    bool operator==(const TrackJump&) const = default;
};

struct TrackHole {
    size_t at = 0;      // the track frame where the zeros start
    size_t frames = 0;  // how many there are

    bool operator==(const TrackHole&) const = default;
};

struct TrackComparison {
    // The reference frame that the track's frame 0 lies on; nullopt when no stretch of the
    // track is found in the reference.
    std::optional<int64_t> offset;
    // How many offsets the first stretch of sound agreed at (more than 1: the signal repeats).
    size_t candidates = 0;
    size_t frames = 0;
    size_t matched = 0;
    size_t unmatched = 0;
    size_t outside = 0;
    std::vector<TrackJump> jumps;
    std::vector<TrackHole> holes;

    size_t hole_frames() const {
        size_t sum = 0;
        for (const TrackHole& hole : holes) sum += hole.frames;
        return sum;
    }
};

// One channel of interleaved frames.
inline std::vector<float> channel_of(std::span<const float> interleaved, size_t channels, size_t channel) {
    std::vector<float> samples;
    if (channels == 0 || channel >= channels) return samples;
    samples.reserve(interleaved.size() / channels);
    for (size_t i = channel; i < interleaved.size(); i += channels) samples.push_back(interleaved[i]);
    return samples;
}

// A sample as a 16-bit WAV holds it, read back as float.
inline float through_int16(float sample) {
    const float scaled = std::round(std::clamp(sample, -1.0F, 1.0F) * 32767.0F);
    return scaled / 32767.0F;
}

namespace detail {

// The walk over one track; each member function has one step of it.
class TrackWalk {
public:
    TrackWalk(std::span<const float> reference, std::span<const float> track, const CompareOptions& options)
        : ref_(reference), track_(track), options_(options) {
        result_.frames = track.size();
    }

    TrackComparison run() {
        const std::optional<int64_t> first = first_offset();
        if (!first) {
            result_.unmatched = track_.size();
            return result_;
        }
        result_.offset = first;
        walk(*first);
        return result_;
    }

private:
    static constexpr size_t kScoredFrames = 4096;   // frames sampled to tell first candidates apart
    static constexpr size_t kMaxCandidates = 4096;  // first offsets kept
    static constexpr size_t kLongestStep = 48000;   // the widest stride between tries in unmatched audio

    std::span<const float> ref_;
    std::span<const float> track_;
    CompareOptions options_;
    TrackComparison result_;

    bool same(float a, float b) const { return std::fabs(a - b) <= options_.tolerance; }
    bool sound(float sample) const { return std::fabs(sample) > options_.tolerance; }

    // Track frame i against the reference at offset: false when the reference has no such frame.
    bool agrees_at(size_t i, int64_t offset) const {
        const int64_t r = static_cast<int64_t>(i) + offset;
        return r >= 0 && r < static_cast<int64_t>(ref_.size()) && same(track_[i], ref_[static_cast<size_t>(r)]);
    }

    size_t window_end(size_t start) const { return std::min(track_.size(), start + options_.confirm); }

    // The `confirm` frames from `start` (fewer at the track's end) agree at offset.
    bool window_agrees(size_t start, int64_t offset) const {
        const size_t end = window_end(start);
        if (start >= end) return false;
        const int64_t first = static_cast<int64_t>(start) + offset;
        const int64_t last = static_cast<int64_t>(end) - 1 + offset;
        if (first < 0 || last >= static_cast<int64_t>(ref_.size())) return false;
        for (size_t i = start; i < end; ++i) {
            if (!same(track_[i], ref_[static_cast<size_t>(static_cast<int64_t>(i) + offset)])) return false;
        }
        return true;
    }

    // Silence agrees with every silence in the reference: only a window with sound can
    // say where it lies.
    bool window_has_sound(size_t start) const {
        const size_t end = window_end(start);
        for (size_t i = start; i < end; ++i) {
            if (sound(track_[i])) return true;
        }
        return false;
    }

    bool reference_has_sound(int64_t from, int64_t to) const {
        from = std::max<int64_t>(from, 0);
        to = std::min<int64_t>(to, static_cast<int64_t>(ref_.size()));
        for (int64_t r = from; r < to; ++r) {
            if (sound(ref_[static_cast<size_t>(r)])) return true;
        }
        return false;
    }

    // Every offset at which the window from `start` agrees, in the order of the reference.
    std::vector<int64_t> offsets_anywhere(size_t start, size_t limit) const {
        std::vector<int64_t> found;
        for (size_t r = 0; r < ref_.size() && found.size() < limit; ++r) {
            const int64_t offset = static_cast<int64_t>(r) - static_cast<int64_t>(start);
            if (same(track_[start], ref_[r]) && window_agrees(start, offset)) found.push_back(offset);
        }
        return found;
    }

    // How well the track lies at offset: how many of a spread of its frames agree there,
    // then how many have a reference frame at all. Zeros at the track's start agree
    // nowhere; the second count keeps them over the reference rather than before it.
    std::pair<size_t, size_t> score(int64_t offset) const {
        const size_t stride = std::max<size_t>(1, track_.size() / kScoredFrames);
        std::pair<size_t, size_t> counts{0, 0};
        for (size_t i = 0; i < track_.size(); i += stride) {
            const int64_t r = static_cast<int64_t>(i) + offset;
            if (r < 0 || r >= static_cast<int64_t>(ref_.size())) continue;
            ++counts.second;
            if (same(track_[i], ref_[static_cast<size_t>(r)])) ++counts.first;
        }
        return counts;
    }

    // The offset of the first stretch of sound that is found in the reference; of several,
    // the one at which most of the track agrees, then the one that keeps most of it over
    // the reference, then the first.
    std::optional<int64_t> first_offset() {
        size_t step = 1;
        for (size_t start = 0; start < track_.size(); start += step) {
            if (!window_has_sound(start)) continue;
            const std::vector<int64_t> found = offsets_anywhere(start, kMaxCandidates);
            if (found.empty()) {
                step = std::min(step * 2, kLongestStep);
                continue;
            }
            result_.candidates = found.size();
            int64_t best = found.front();
            auto best_score = score(best);
            for (size_t k = 1; k < found.size(); ++k) {
                const auto candidate_score = score(found[k]);
                if (candidate_score > best_score) {
                    best = found[k];
                    best_score = candidate_score;
                }
            }
            return best;
        }
        return std::nullopt;
    }

    // The offset nearest to `around` at which the window from `start` agrees, `also` tried
    // first after `around` itself; the whole reference is searched when `anywhere`.
    std::optional<int64_t> nearest_offset(size_t start, int64_t around, std::optional<int64_t> also,
                                          bool anywhere) const {
        if (window_agrees(start, around)) return around;
        if (also && window_agrees(start, *also)) return also;
        const auto reach = static_cast<int64_t>(options_.max_shift);
        for (int64_t d = 1; d <= reach; ++d) {
            if (window_agrees(start, around + d)) return around + d;
            if (window_agrees(start, around - d)) return around - d;
        }
        if (!anywhere) return std::nullopt;
        std::optional<int64_t> best;
        for (const int64_t offset : offsets_anywhere(start, ref_.size())) {
            if (!best || std::llabs(offset - around) < std::llabs(*best - around)) best = offset;
        }
        return best;
    }

    struct Resync {
        size_t at = 0;  // the first track frame that follows the new offset
        int64_t offset = 0;
    };

    // Where, from `from` on, the track follows the reference again, and at which offset.
    // Tries at `from`, then ever further apart so that audio found nowhere costs few
    // searches; the frames between the last failed try and the one that succeeded are
    // given back to the new offset where they agree with it.
    std::optional<Resync> resync(size_t from, int64_t offset, std::optional<int64_t> also) const {
        size_t step = 1;
        for (size_t at = from; at < track_.size(); at += step, step = std::min(step * 2, kLongestStep)) {
            if (!window_has_sound(at)) continue;
            const auto found = nearest_offset(at, offset, also, at - from >= options_.confirm);
            if (!found) continue;
            size_t first = at;
            while (first > from && agrees_at(first - 1, *found)) --first;
            return Resync{first, *found};
        }
        return std::nullopt;
    }

    size_t zeros_in(size_t from, size_t to) const {
        return static_cast<size_t>(std::count(track_.begin() + static_cast<std::ptrdiff_t>(from),
                                              track_.begin() + static_cast<std::ptrdiff_t>(to), 0.0F));
    }

    // The frames from `from` to `to` that the walk could not follow: those of a run of
    // zeros [from, zeros_end) form a hole when the reference passed over held sound, or
    // are copied silence as far as the reference has silent frames there; the rest are
    // unmatched. Returns how many of the unmatched frames are zeros.
    size_t account(size_t from, size_t zeros_end, size_t to, int64_t old_offset, int64_t new_offset) {
        const size_t zeros = zeros_end - from;
        const int64_t ref_from = std::max<int64_t>(static_cast<int64_t>(from) + old_offset, 0);
        const int64_t ref_to =
            std::min<int64_t>(static_cast<int64_t>(to) + new_offset, static_cast<int64_t>(ref_.size()));
        if (zeros > 0 && reference_has_sound(ref_from, ref_to)) {
            result_.holes.push_back({from, zeros});
            result_.unmatched += to - zeros_end;
            return zeros_in(zeros_end, to);
        }
        const size_t copied = std::min<int64_t>(static_cast<int64_t>(zeros), std::max<int64_t>(ref_to - ref_from, 0));
        result_.matched += copied;
        result_.unmatched += to - from - copied;
        return zeros - copied + zeros_in(zeros_end, to);
    }

    void walk(int64_t offset) {
        size_t i = 0;
        size_t followed_from = 0;  // where the walk last took up an offset: zeros before it are accounted
        while (i < track_.size()) {
            const int64_t r = static_cast<int64_t>(i) + offset;
            if (r < 0) {
                ++result_.outside;
                ++i;
                continue;
            }
            // The recording ended before the track: the rest cannot be compared.
            if (r >= static_cast<int64_t>(ref_.size())) {
                result_.outside += track_.size() - i;
                return;
            }
            if (agrees_at(i, offset)) {
                ++result_.matched;
                ++i;
                continue;
            }
            size_t from = i;
            size_t zeros_end = i;
            if (track_[i] == 0.0F) {
                // Zeros that already agreed with a quiet moment of the reference belong to the run.
                size_t start = i;
                while (start > followed_from && track_[start - 1] == 0.0F) --start;
                while (zeros_end < track_.size() && track_[zeros_end] == 0.0F) ++zeros_end;
                if (zeros_end - start >= options_.min_hole) {
                    result_.matched -= i - start;
                    from = start;
                } else {
                    zeros_end = i;
                }
            }
            const bool zero_run = zeros_end > from;
            const std::optional<int64_t> inserted =
                zero_run ? std::optional<int64_t>(offset - static_cast<int64_t>(zeros_end - from)) : std::nullopt;
            const std::optional<Resync> next = resync(zero_run ? zeros_end : from, offset, inserted);
            if (!next) {
                account(from, zeros_end, track_.size(), offset, offset);
                return;
            }
            const size_t unmatched_zeros = account(from, zeros_end, next->at, offset, next->offset);
            if (next->offset != offset) result_.jumps.push_back({from, offset - next->offset, unmatched_zeros});
            offset = next->offset;
            i = next->at;
            followed_from = i;
        }
    }
};

}  // namespace detail

// Lays `track` against `reference` (both one channel of 48 kHz audio) and walks it.
inline TrackComparison compare_tracks(std::span<const float> reference, std::span<const float> track,
                                      const CompareOptions& options = {}) {
    return detail::TrackWalk(reference, track, options).run();
}

// One line for scripts: "offset=N candidates=N frames=N matched=N unmatched=N outside=N
// jumps=N holes=N hole_frames=N jump_list=+120@100(120z),-64@9000 hole_list=300@50000" (offset=none
// when the track is found nowhere; a list is "-" when empty; "(Nz)": N of the jump's
// frames are zeros).
inline std::string describe(const TrackComparison& result) {
    std::string line = "offset=" + (result.offset ? std::to_string(*result.offset) : std::string("none"));
    line += " candidates=" + std::to_string(result.candidates);
    line += " frames=" + std::to_string(result.frames);
    line += " matched=" + std::to_string(result.matched);
    line += " unmatched=" + std::to_string(result.unmatched);
    line += " outside=" + std::to_string(result.outside);
    line += " jumps=" + std::to_string(result.jumps.size());
    line += " holes=" + std::to_string(result.holes.size());
    line += " hole_frames=" + std::to_string(result.hole_frames());
    std::string jumps;
    for (const TrackJump& jump : result.jumps) {
        if (!jumps.empty()) jumps += ',';
        jumps += (jump.shift > 0 ? "+" : "") + std::to_string(jump.shift) + "@" + std::to_string(jump.at);
        if (jump.zeros > 0) jumps += "(" + std::to_string(jump.zeros) + "z)";
    }
    std::string holes;
    for (const TrackHole& hole : result.holes) {
        if (!holes.empty()) holes += ',';
        holes += std::to_string(hole.frames) + "@" + std::to_string(hole.at);
    }
    line += " jump_list=" + (jumps.empty() ? std::string("-") : jumps);
    line += " hole_list=" + (holes.empty() ? std::string("-") : holes);
    return line;
}

}  // namespace quom::test
