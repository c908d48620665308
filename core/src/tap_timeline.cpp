#include "quom/tap_timeline.hpp"

#include "quom/audio_format.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace quom {

namespace {

constexpr auto kFrameRate = static_cast<int64_t>(kFramesPerSecond);
constexpr int64_t kFramesPerMs = kFrameRate / 1000;
// Replies before a tap has given 100 ms of audio are left out: one sent before the first
// cycle's audio, or with a start-up burst, says the audio was captured earlier than it was.
constexpr int64_t kSettledFrames = 100 * kFramesPerMs;
// Replies that decide where a tap starts: sixteen (their median where they stray both
// ways, their earliest where they are only ever late, by up to a cycle). Where it goes on
// after a silence, five are enough where they stray both ways: they only tell a loss from
// the scatter; the earliest of five late ones is still late by a sixth of a cycle.
constexpr size_t kStartReplies = 16;
constexpr size_t kResumeReplies = 5;
// Audio after more than 100 ms without any (a paused app) is placed afresh from replies.
constexpr int64_t kSilenceFrames = 100 * kFramesPerMs;
// Audio waits at most 2 s for replies; then it is placed without them.
constexpr int64_t kHoldLimitFrames = 2 * kFrameRate;
// Placed this far behind now when no reply ever came, as the ring is padded.
constexpr int64_t kBehindNowFrames = 20 * kFramesPerMs;
// A step in the replies is believed when the newest three all lie beyond every one of the
// replies before them by more than 1 ms, and at least 3 ms from their median.
constexpr size_t kRecentReplies = 64;
constexpr size_t kStepConfirm = 3;
constexpr size_t kStepHistory = 16;
constexpr double kMinStepBand = 3.0 * kFramesPerMs;
constexpr double kStepBandMargin = 1.0 * kFramesPerMs;
// The clock relation is fitted over up to a minute of one-second stretches of replies.
constexpr int64_t kBucketFrames = kFrameRate;
constexpr size_t kBucketReplies = 4;
constexpr size_t kMaxBuckets = 60;
constexpr size_t kFitBuckets = 8;
constexpr int64_t kFitSpanFrames = 8 * kFrameRate;
// A tap starts resampling only when its clock is shown to differ, after 20 stretches of replies:
// a drift beyond both 40 ppm and five standard errors, or an error beyond both 1 ms and five
// standard errors. Replies wander by a few tenths of a millisecond over seconds on a real
// server, which over a shorter stretch looks like a drift of tens of ppm: noise in the
// estimate never resamples a tap on the timeline's own clock.
constexpr double kDeadBandDrift = 40e-6;
constexpr double kDeadBandError = 1.0 * kFramesPerMs;
constexpr double kConfidence = 5.0;
constexpr size_t kDecideBuckets = 20;
// Once steering, an error is worked off over about 5 s, never faster than 300 ppm.
constexpr double kSteerFrames = 5.0 * kFrameRate;
constexpr double kMaxCorrection = 3e-4;
constexpr double kMaxDrift = 1e-3;
constexpr int kResamplerQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;
// The ratio is set in steps of 1/48,000 (about 21 ppm): speexdsp keeps its place exactly
// across changes at that scale, and loses or repeats frames at finer ones.
constexpr uint32_t kRatioScale = 48'000;
constexpr size_t kHistoryFrames = 256;

// The tenth percentile.
double low_of(std::vector<double> values) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 10);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double median_of(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

// A speexdsp resampler whose ratio can be changed between pieces without losing its filter
// memory, so steering a clock never clicks.
class SteeredResampler {
public:
    SteeredResampler() {
        int error = 0;
        state_ =
            speex_resampler_init_frac(2, kRatioScale, kRatioScale, kFrameRate, kFrameRate, kResamplerQuality, &error);
        if (state_ == nullptr) throw std::runtime_error(speex_resampler_strerror(error));
        speex_resampler_skip_zeros(state_);
    }
    ~SteeredResampler() { speex_resampler_destroy(state_); }
    SteeredResampler(const SteeredResampler&) = delete;
    SteeredResampler& operator=(const SteeredResampler&) = delete;

    // Frames it holds back to look ahead.
    int64_t latency() const { return speex_resampler_get_input_latency(state_); }

    // Sets the nearest ratio it can keep, and returns it.
    double set_ratio(double output_per_input) {
        const auto out = static_cast<uint32_t>(std::lround(kRatioScale * output_per_input));
        speex_resampler_set_rate_frac(state_, kRatioScale, out, kFrameRate, kFrameRate);
        return static_cast<double>(out) / kRatioScale;
    }

    // Resamples interleaved stereo, appending to `out`.
    void process(std::span<const float> in, std::vector<float>& out, double ratio) {
        auto frames = static_cast<spx_uint32_t>(in.size() / 2);
        const float* from = in.data();
        while (frames > 0) {
            const size_t room = static_cast<size_t>(std::ceil(frames * ratio)) + 64;
            const size_t start = out.size();
            out.resize(start + room * 2);
            spx_uint32_t taken = frames;
            auto made = static_cast<spx_uint32_t>(room);
            speex_resampler_process_interleaved_float(state_, from, &taken, out.data() + start, &made);
            out.resize(start + size_t{made} * 2);
            from += size_t{taken} * 2;
            frames -= taken;
            if (taken == 0 && made == 0) break;
        }
    }

private:
    SpeexResamplerState* state_ = nullptr;
};

TapTimeline::TapTimeline(TimingSpread spread, uint32_t tap, bool steerable)
    : spread_(spread), tap_(tap), steerable_(steerable), hold_after_(kSettledFrames) {}
TapTimeline::~TapTimeline() = default;
TapTimeline::TapTimeline(TapTimeline&&) noexcept = default;
TapTimeline& TapTimeline::operator=(TapTimeline&&) noexcept = default;

double TapTimeline::level_of(std::vector<double> offsets) const {
    // Replies that are only ever late are truest at their earliest.
    if (spread_ == TimingSpread::OnlyLate) return *std::min_element(offsets.begin(), offsets.end());
    return median_of(std::move(offsets));
}

double TapTimeline::placed(double position) const {
    const auto from = static_cast<double>(in_next_);
    if (!resampler_) return static_cast<double>(out_next_) + (position - from);
    // The resampler's output has reached the input it holds back to look ahead.
    return static_cast<double>(out_next_) + (position - (from - static_cast<double>(resampler_->latency()))) * ratio_;
}

double TapTimeline::step_band() const {
    if (recent_.size() < kStepHistory) return kMinStepBand;
    const auto [low, high] = std::minmax_element(recent_.begin(), recent_.end());
    return std::max(kMinStepBand, (*high - *low) / 2 + kStepBandMargin);
}

void TapTimeline::add_timing(int64_t position, double captured) {
    // A tap that stood still since the last reply (its app stopped) says nothing about
    // when its audio was captured; its replies only grow with the waiting.
    if (position <= last_reply_position_) return;
    last_reply_position_ = position;
    const double offset = captured - static_cast<double>(position) - reply_bias_;
    if (in_silence()) return;
    if (holding_) {
        if (position > hold_after_) {
            fresh_.push_back(offset);
            bucket_positions_.push_back(static_cast<double>(position));
            bucket_offsets_.push_back(offset);
        }
        return;
    }
    note_reply(position, offset);
}

bool TapTimeline::in_silence() const { return steerable_ && anchored_ && !holding_ && zeros_since_.has_value(); }

void TapTimeline::note_reply(int64_t position, double offset) {
    const double residual = offset + static_cast<double>(position) - placed(static_cast<double>(position));
    recent_.push_back(residual);
    while (recent_.size() > kRecentReplies) recent_.pop_front();
    if (!settling_.empty()) {
        // After a step, the replies that follow tell its size better than the three that
        // showed it (the earliest of three late replies is itself late by up to a third of
        // a cycle); until they have, nothing is decided from them.
        settling_.push_back(residual);
        if (settling_.size() < kStartReplies) return;
        const double rest = level_of(settling_) - settled_level_;
        rebase(rest);
        const auto since = recent_.end() - static_cast<std::ptrdiff_t>(std::min(recent_.size(), settling_.size()));
        for (auto r = since; r != recent_.end(); ++r) *r -= rest;
        settling_.clear();
        return;
    }
    if (recent_.size() >= kStepHistory + kStepConfirm) {
        const auto split = recent_.end() - static_cast<std::ptrdiff_t>(kStepConfirm);
        const std::vector<double> prior(recent_.begin(), split);
        const std::vector<double> newest(split, recent_.end());
        const double center = median_of(prior);
        const auto [low, high] = std::minmax_element(prior.begin(), prior.end());
        const double above = std::max(*high + kStepBandMargin, center + kMinStepBand);
        const double below = std::min(*low - kStepBandMargin, center - kMinStepBand);
        const bool later = std::all_of(newest.begin(), newest.end(), [&](double r) { return r > above; });
        const bool earlier = std::all_of(newest.begin(), newest.end(), [&](double r) { return r < below; });
        if (later || earlier) {
            // The replies stepped and stayed while the tap's count ran on without a hole:
            // the audio itself is continuous (an independent recording of the same stream
            // has every sample; PipeWire's graph stalls like this and delays what it plays
            // rather than losing it), so it stays where it is. What was learned of the
            // clock moves with the replies, so steering does not chase the step.
            const double step = level_of(newest) - level_of(prior);
            rebase(step);
            for (auto r = split; r != recent_.end(); ++r) *r -= step;
            settled_level_ = level_of(prior);
            settling_.assign(split, recent_.end());
            return;
        }
    }
    bucket_positions_.push_back(static_cast<double>(position));
    bucket_offsets_.push_back(offset);
    if (bucket_positions_.size() >= kBucketReplies &&
        bucket_positions_.back() - bucket_positions_.front() >= static_cast<double>(kBucketFrames)) {
        close_bucket();
    }
}

void TapTimeline::move_by(int64_t frames, bool shift_current_stretch) {
    if (frames <= 0) return;
    events_.push_back(PlacementEvent{PlacementEvent::Kind::Gap, tap_, out_next_, frames});
    out_next_ += frames;
    // The clock relation moved with the tap: what was learned of it moves too.
    for (Bucket& bucket : buckets_) bucket.offset += static_cast<double>(frames);
    if (!shift_current_stretch) return;
    for (double& offset : bucket_offsets_) offset += static_cast<double>(frames);
}

void TapTimeline::rebase(double offset) {
    // Replies from here on are read against the tap's old relation; the stretch being
    // gathered mixes both and is dropped.
    reply_bias_ += offset;
    bucket_positions_.clear();
    bucket_offsets_.clear();
}

void TapTimeline::close_bucket() {
    Bucket bucket;
    if (spread_ == TimingSpread::OnlyLate) {
        const auto earliest = std::min_element(bucket_offsets_.begin(), bucket_offsets_.end());
        bucket.offset = *earliest;
        bucket.position = bucket_positions_[static_cast<size_t>(earliest - bucket_offsets_.begin())];
    } else {
        bucket.offset = median_of(bucket_offsets_);
        bucket.position = std::accumulate(bucket_positions_.begin(), bucket_positions_.end(), 0.0) /
                          static_cast<double>(bucket_positions_.size());
    }
    bucket_positions_.clear();
    bucket_offsets_.clear();
    buckets_.push_back(bucket);
    while (buckets_.size() > kMaxBuckets) buckets_.pop_front();
    steer();
}

void TapTimeline::steer() {
    const size_t n = buckets_.size();
    if (n < kFitBuckets || buckets_.back().position - buckets_.front().position < static_cast<double>(kFitSpanFrames))
        return;
    // A robust line through the stretches (the median of the pairwise slopes): a stretch
    // thrown by a busy moment does not tilt it.
    std::vector<double> slopes;
    slopes.reserve(n * (n - 1) / 2);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const double run = buckets_[j].position - buckets_[i].position;
            if (run >= static_cast<double>(kBucketFrames) / 2)
                slopes.push_back((buckets_[j].offset - buckets_[i].offset) / run);
        }
    }
    if (slopes.empty()) return;
    const double drift = median_of(slopes);
    const auto here = static_cast<double>(in_next_);
    std::vector<double> intercepts;
    double mean_position = 0.0;
    for (const Bucket& bucket : buckets_) {
        intercepts.push_back(bucket.offset - drift * (bucket.position - here));
        mean_position += bucket.position;
    }
    mean_position /= static_cast<double>(n);
    // Where replies are only ever late, each stretch's earliest is itself late by what
    // the server's load adds, more on a busy machine: the line is laid along the lowest
    // of them (the tenth percentile, so one early reply does not pull it), as the tap's
    // start was taken from the earliest replies.
    const double offset_here =
        spread_ == TimingSpread::OnlyLate ? low_of(intercepts) : median_of(std::move(intercepts));
    std::vector<double> deviations;
    double spread_positions = 0.0;
    for (const Bucket& bucket : buckets_) {
        deviations.push_back(std::fabs(bucket.offset - (offset_here + drift * (bucket.position - here))));
        spread_positions += (bucket.position - mean_position) * (bucket.position - mean_position);
    }
    const double sigma = 1.4826 * median_of(deviations);
    const double drift_error = sigma / std::sqrt(spread_positions);
    const double error_error = sigma * std::sqrt(1.0 / static_cast<double>(n) +
                                                 (here - mean_position) * (here - mean_position) / spread_positions);
    // How much later than where it lands the tap's next frame was captured.
    const double error = here + offset_here - placed(here);
    const bool starting = !resampler_;
    if (starting && (!steerable_ || n < kDecideBuckets || !settling_.empty())) return;
    if (starting) {
        const bool drifts = std::fabs(drift) > std::max(kDeadBandDrift, kConfidence * drift_error);
        const bool off = std::fabs(error) > std::max(kDeadBandError, kConfidence * error_error);
        if (!drifts && !off) return;
        start_resampling();
    }
    const double correction = std::clamp(error / kSteerFrames, -kMaxCorrection, kMaxCorrection);
    ratio_ = resampler_->set_ratio(
        std::clamp(1.0 + drift + correction, 1.0 - kMaxDrift - kMaxCorrection, 1.0 + kMaxDrift + kMaxCorrection));
    if (starting) events_.push_back(PlacementEvent{PlacementEvent::Kind::Resampling, tap_, out_next_, 0, ratio_});
}

void TapTimeline::start_resampling() {
    resampler_ = std::make_unique<SteeredResampler>();
    // The resampler starts from the frames just passed through, so the first frames it
    // gives continue them; those frames themselves are passed over.
    const int64_t latency = resampler_->latency();
    std::vector<float> lead(static_cast<size_t>(latency) * 2, 0.0F);
    const size_t have = std::min(lead.size(), history_.size());
    std::copy(history_.end() - static_cast<std::ptrdiff_t>(have), history_.end(),
              lead.end() - static_cast<std::ptrdiff_t>(have));
    resampled_.clear();
    resampler_->process(lead, resampled_, 1.0);
    discard_ = latency - static_cast<int64_t>(resampled_.size() / 2);
    resampled_.clear();
}

void TapTimeline::add_audio(int64_t position, std::span<const float> samples, int64_t now, AudioBlock& out) {
    if (samples.size() < 2) return;
    // A stopped app's stream stands still (PipeWire) or runs on in digital silence that
    // keeps less than real time (PulseAudio, whose devices each keep their own clock):
    // either way, sound after more than 100 ms of it is placed afresh from replies about
    // frames from here on. Where the server keeps one clock, digital silence is audio
    // like any other.
    // Watched only where its answer is used: the scan is a pass over every piece.
    const bool sound =
        !steerable_ || std::any_of(samples.begin(), samples.end(), [](float sample) { return sample != 0.0F; });
    // Where the server keeps one clock, a stall holds every stream alike and delays what
    // it plays rather than losing it (an independent recording has every sample), and a
    // stopped app's stream runs on: the tap simply goes on.
    const bool after_nothing = steerable_ && now - last_audio_now_ > kSilenceFrames;
    const bool after_zeros = steerable_ && sound && zeros_since_ && now - *zeros_since_ > kSilenceFrames;
    if (!holding_ && (after_nothing || after_zeros)) {
        holding_ = true;
        hold_after_ = position;
        fresh_.clear();
        bucket_positions_.clear();
        bucket_offsets_.clear();
    }
    if (sound) {
        zeros_since_.reset();
    } else if (!zeros_since_) {
        zeros_since_ = now;
    }
    last_audio_now_ = now;
    if (!holding_) {
        place_run(position, samples, out);
        return;
    }
    const auto held_frames = static_cast<int64_t>(held_.size() / 2);
    if (held_.empty()) {
        held_position_ = position;
    } else if (position > held_position_ + held_frames) {
        held_.resize(held_.size() + static_cast<size_t>(position - held_position_ - held_frames) * 2, 0.0F);
    } else if (position < held_position_ + held_frames) {
        const auto overlap =
            std::min<int64_t>(held_position_ + held_frames - position, static_cast<int64_t>(samples.size() / 2));
        samples = samples.subspan(static_cast<size_t>(overlap) * 2);
    }
    held_.insert(held_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2 * 2));
    settle(now, out);
}

void TapTimeline::settle(int64_t now, AudioBlock& out) {
    if (!holding_ || held_.empty()) return;
    const bool either_way = spread_ == TimingSpread::EitherWay;
    const size_t wanted = anchored_ && either_way ? kResumeReplies : kStartReplies;
    if (fresh_.size() >= wanted || static_cast<int64_t>(held_.size() / 2) >= kHoldLimitFrames) decide_start(now, out);
}

void TapTimeline::decide_start(int64_t now, AudioBlock& out) {
    const auto held_frames = static_cast<int64_t>(held_.size() / 2);
    double where = 0.0;
    if (!fresh_.empty()) {
        where = static_cast<double>(held_position_) + level_of(fresh_);
    } else if (anchored_) {
        where = placed(static_cast<double>(held_position_));
    } else {
        where = static_cast<double>(now - kBehindNowFrames - held_frames);
    }
    if (!anchored_) {
        anchored_ = true;
        in_next_ = held_position_;
        out_next_ = std::llround(where);
    } else {
        const double move = where - placed(static_cast<double>(held_position_));
        // Within the replies' own scatter the tap simply continues. Beyond it, the silence
        // lasted longer than the tap's count shows (a paused app's stream stood still),
        // and that much silence goes in. Audio is never placed over what came before it.
        // The replies gathered since the silence already speak of the new place.
        if (move > step_band()) {
            move_by(std::llround(move), false);
        } else if (move < -step_band()) {
            rebase(move);
        }
    }
    holding_ = false;
    fresh_.clear();
    std::vector<float> held;
    held.swap(held_);
    place_run(held_position_, held, out);
}

void TapTimeline::place_run(int64_t position, std::span<const float> samples, AudioBlock& out) {
    auto frames = static_cast<int64_t>(samples.size() / 2);
    if (position > in_next_) {
        // The tap's count jumped: the server lost that much audio.
        const int64_t lost = position - in_next_;
        const auto moved = resampler_ ? std::llround(static_cast<double>(lost) * ratio_) : lost;
        events_.push_back(PlacementEvent{PlacementEvent::Kind::Gap, tap_, out_next_, moved});
        out_next_ += moved;
        in_next_ = position;
    }
    if (position < in_next_) {
        // Frames the tap already gave.
        const int64_t again = std::min(in_next_ - position, frames);
        samples = samples.subspan(static_cast<size_t>(again) * 2);
        frames -= again;
    }
    if (frames <= 0) return;
    emit(samples.first(static_cast<size_t>(frames) * 2), out);
    in_next_ += frames;
}

void TapTimeline::emit(std::span<const float> samples, AudioBlock& out) {
    // The newest input frames, should resampling have to start mid-stream.
    history_.insert(history_.end(), samples.begin(), samples.end());
    if (history_.size() > kHistoryFrames * 2) {
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(kHistoryFrames * 2));
    }
    if (!resampler_) {
        out.add(out_next_, samples);
        out_next_ += static_cast<int64_t>(samples.size() / 2);
        return;
    }
    resampled_.clear();
    resampler_->process(samples, resampled_, ratio_);
    std::span<const float> made(resampled_);
    const int64_t skipped = std::min(discard_, static_cast<int64_t>(made.size() / 2));
    discard_ -= skipped;
    made = made.subspan(static_cast<size_t>(skipped) * 2);
    out.add(out_next_, made);
    out_next_ += static_cast<int64_t>(made.size() / 2);
}

std::vector<PlacementEvent> TapTimeline::take_events() {
    std::vector<PlacementEvent> taken;
    taken.swap(events_);
    return taken;
}

namespace {

constexpr double kFramesPerNanosecond = static_cast<double>(kFrameRate) / 1e9;

// A monotonic clock reading as a timeline frame, with its fraction.
double frames_at(std::chrono::nanoseconds instant) {
    const int64_t ns = instant.count();
    const int64_t seconds = ns / 1'000'000'000;
    const int64_t rest = ns % 1'000'000'000;
    return static_cast<double>(seconds * kFrameRate) + static_cast<double>(rest) * kFramesPerNanosecond;
}

// A tap that gave nothing for 10 s has ended.
constexpr int64_t kForgetAfterFrames = 10 * kFrameRate;

}  // namespace

void StreamPlacer::place(const StreamRead& read, int64_t now, AudioBlock& out) {
    const auto timeline_of = [&](uint32_t tap) -> TapTimeline& {
        last_seen_[tap] = now;
        return taps_.try_emplace(tap, read.spread, tap, !read.one_clock).first->second;
    };
    for (const TapTiming& timing : read.timings)
        timeline_of(timing.tap).add_timing(timing.position, frames_at(timing.captured));
    for (const TapPiece& piece : read.pieces)
        timeline_of(piece.tap).add_audio(piece.position, read.samples_of(piece), now, out);
    for (auto& [tap, timeline] : taps_) timeline.settle(now, out);
    for (auto seen = last_seen_.begin(); seen != last_seen_.end();) {
        if (now - seen->second <= kForgetAfterFrames) {
            ++seen;
            continue;
        }
        taps_.erase(seen->first);
        seen = last_seen_.erase(seen);
    }
}

std::vector<PlacementEvent> StreamPlacer::take_events() {
    std::vector<PlacementEvent> all;
    for (auto& [tap, timeline] : taps_) {
        auto events = timeline.take_events();
        all.insert(all.end(), events.begin(), events.end());
    }
    return all;
}

}  // namespace quom
