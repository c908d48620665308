#include "fake_audio.hpp"

#include <cmath>
#include <utility>

namespace quom::fake {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kFrameRate = 48'000;

// Whole frames in a span of clock time, in integers so long runs stay exact.
uint64_t clock_frames(std::chrono::nanoseconds span) {
    const int64_t ns = span.count();
    if (ns <= 0) {
        return 0;
    }
    const auto whole = static_cast<uint64_t>(ns / kNanosPerSecond);
    const auto rest = static_cast<uint64_t>(ns % kNanosPerSecond);
    return whole * kFrameRate + rest * kFrameRate / kNanosPerSecond;
}

std::string default_failure(AudioKind kind) {
    switch (kind) {
    case AudioKind::Microphone:
        return "Microphone not found";
    case AudioKind::Desktop:
        return "No speakers or headphones found";
    case AudioKind::App:
        return "Process loopback is not available";
    }
    return {};
}

}  // namespace

float fake_tone_sample(uint64_t frame, float amplitude) {
    return (frame / 24) % 2 == 0 ? amplitude : -amplitude;
}

// Delivers the tone for the clock time that passed since its previous read, scaled by
// the script's rate; the script is read afresh on every read so a test can change pace.
class FakeAudioBackend::Stream final : public AudioStream {
public:
    Stream(FakeAudioBackend& backend, AudioKind kind, std::chrono::nanoseconds opened_at)
        : backend_(backend), kind_(kind), opened_at_(opened_at) {}

    ~Stream() override { backend_.stream_closed(); }

    bool read(std::vector<float>& samples) override {
        StreamScript script;
        ManualClock* clock = nullptr;
        {
            std::lock_guard lock(backend_.lock_);
            script = backend_.scripts_[kind_].stream;
            clock = backend_.clock_;
        }
        if (clock == nullptr) {
            backend_.notify_read(kind_);
            return true;
        }
        clock->sleep_for(script.period);
        if (backend_.take_read_failure(kind_)) {
            backend_.notify_read(kind_);
            return false;
        }

        const uint64_t elapsed = clock_frames(clock->monotonic_now() - opened_at_);
        credit_ += static_cast<double>(elapsed - clock_frames_seen_) * script.rate;
        clock_frames_seen_ = elapsed;
        const auto due = static_cast<uint64_t>(std::floor(credit_));
        uint64_t count = due > delivered_ ? due - delivered_ : 0;
        if (script.buffer_frames > 0 && count > script.buffer_frames) {
            delivered_ += count - script.buffer_frames;   // overwritten before this read
            count = script.buffer_frames;
        }

        const size_t start = samples.size();
        samples.resize(start + count * 2);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t frame = delivered_ + i;
            const float value = script.tone ? script.tone(frame) : fake_tone_sample(frame, script.amplitude);
            samples[start + i * 2] = value;
            samples[start + i * 2 + 1] = value;
        }
        delivered_ += count;
        backend_.count_delivered(kind_, count);
        backend_.notify_read(kind_);
        return true;
    }

private:
    FakeAudioBackend& backend_;
    const AudioKind kind_;
    const std::chrono::nanoseconds opened_at_;
    uint64_t clock_frames_seen_ = 0;   // clock frames since the open, at the previous read
    double credit_ = 0.0;              // frames owed so far at the script's rates
    uint64_t delivered_ = 0;           // frames handed out; also the tone's position
};

FakeAudioBackend::FakeAudioBackend() {
    scripts_[AudioKind::Microphone].fail_with = default_failure(AudioKind::Microphone);
    scripts_[AudioKind::Desktop].fail_with = default_failure(AudioKind::Desktop);
    scripts_[AudioKind::App].fail_with = default_failure(AudioKind::App);
}

FakeAudioBackend::FakeAudioBackend(ManualClock& clock) : FakeAudioBackend() {
    clock_ = &clock;
}

FakeAudioBackend::~FakeAudioBackend() = default;

Result<OpenedStream> FakeAudioBackend::open_microphone(std::string_view id) {
    return open(AudioKind::Microphone, std::string(id), 0);
}

Result<OpenedStream> FakeAudioBackend::open_desktop() {
    return open(AudioKind::Desktop, {}, 0);
}

Result<OpenedStream> FakeAudioBackend::open_app_loopback(uint32_t root_pid) {
    return open(AudioKind::App, {}, root_pid);
}

Result<OpenedStream> FakeAudioBackend::open(AudioKind kind, std::string microphone_id, uint32_t root_pid) {
    OpenRecord record{kind, std::move(microphone_id), root_pid};
    OpenScript script;
    {
        std::lock_guard lock(lock_);
        script = scripts_[kind];
        record.at = clock_ != nullptr ? clock_->monotonic_now() : std::chrono::nanoseconds{0};
        record.succeeded = !script.fail_with.has_value();
        opens_.push_back(record);
        if (record.succeeded) {
            ++open_streams_;
        }
    }
    Result<OpenedStream> result = script.fail_with
        ? Result<OpenedStream>(Error{*script.fail_with})
        : Result<OpenedStream>(OpenedStream{std::make_unique<Stream>(*this, kind, record.at), script.device_name});
    if (on_open) {
        on_open(record);
    }
    return result;
}

std::vector<uint32_t> FakeAudioBackend::audio_stream_owners() {
    std::lock_guard lock(lock_);
    return owners_;
}

std::vector<MicDevice> FakeAudioBackend::microphones() {
    std::lock_guard lock(lock_);
    return mics_;
}

void FakeAudioBackend::set_clock(ManualClock& clock) {
    std::lock_guard lock(lock_);
    clock_ = &clock;
}

void FakeAudioBackend::set_open(AudioKind kind, OpenScript script) {
    std::lock_guard lock(lock_);
    scripts_[kind] = std::move(script);
}

void FakeAudioBackend::fail_open(AudioKind kind, std::string text) {
    set_open(kind, OpenScript{std::move(text), {}, {}});
}

void FakeAudioBackend::succeed_open(AudioKind kind, std::string device_name, StreamScript stream) {
    set_open(kind, OpenScript{std::nullopt, std::move(device_name), std::move(stream)});
}

void FakeAudioBackend::fail_next_read(AudioKind kind) {
    std::lock_guard lock(lock_);
    fail_next_read_[kind] = true;
}

void FakeAudioBackend::set_stream_owners(std::vector<uint32_t> pids) {
    std::lock_guard lock(lock_);
    owners_ = std::move(pids);
}

void FakeAudioBackend::set_microphones(std::vector<MicDevice> mics) {
    std::lock_guard lock(lock_);
    mics_ = std::move(mics);
}

std::vector<OpenRecord> FakeAudioBackend::opens() const {
    std::lock_guard lock(lock_);
    return opens_;
}

std::vector<OpenRecord> FakeAudioBackend::opens_of(AudioKind kind) const {
    std::vector<OpenRecord> matching;
    for (const OpenRecord& record : opens()) {
        if (record.kind == kind) {
            matching.push_back(record);
        }
    }
    return matching;
}

int FakeAudioBackend::open_streams() const {
    std::lock_guard lock(lock_);
    return open_streams_;
}

uint64_t FakeAudioBackend::frames_delivered(AudioKind kind) const {
    std::lock_guard lock(lock_);
    const auto found = delivered_.find(kind);
    return found == delivered_.end() ? 0 : found->second;
}

bool FakeAudioBackend::take_read_failure(AudioKind kind) {
    std::lock_guard lock(lock_);
    return std::exchange(fail_next_read_[kind], false);
}

void FakeAudioBackend::stream_closed() {
    std::lock_guard lock(lock_);
    --open_streams_;
}

void FakeAudioBackend::count_delivered(AudioKind kind, uint64_t frames) {
    std::lock_guard lock(lock_);
    delivered_[kind] += frames;
}

void FakeAudioBackend::notify_read(AudioKind kind) {
    ManualClock* clock = nullptr;
    {
        std::lock_guard lock(lock_);
        clock = clock_;
    }
    if (on_read) {
        on_read(kind, clock != nullptr ? clock->monotonic_now() : std::chrono::nanoseconds{0});
    }
}

}  // namespace quom::fake
