#include "quom/meter_loop.hpp"

#include "quom/json.hpp"
#include "quom/thread_name.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quom {

namespace {

constexpr auto kPassEvery = std::chrono::milliseconds(33);
// With no reading asked for (the window hidden or on a view without meters) a pass only
// looks for a changed status: four times a second is soon enough for a status text, and
// the program then wakes for little more than its capture.
constexpr auto kIdlePassEvery = std::chrono::milliseconds(250);

}  // namespace

MeterLoop::MeterLoop(std::shared_ptr<CaptureSource> voice, std::shared_ptr<CaptureSource> mic, Clock& clock,
                     Shell& shell, const LevelDemand& demand)
    : voice_(std::move(voice)), mic_(std::move(mic)), clock_(clock), shell_(shell), demand_(demand) {}

MeterLoop::MeterLoop(App& app)
    : MeterLoop(app.voice, app.mic, app.platform.clock, app.platform.shell, app.level_demand) {}

MeterLoop::~MeterLoop() { stop(); }

void MeterLoop::start() {
    if (thread_.joinable()) {
        return;
    }
    stopping_.store(false);
    thread_ = std::thread([this] {
        set_current_thread_name("meter");
        while (!stopping_.load()) {
            run_pass();
            clock_.sleep_for(demand_.per_second() == 0 ? kIdlePassEvery : kPassEvery);
        }
    });
}

void MeterLoop::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stopping_.store(true);
    thread_.join();
}

void MeterLoop::run_pass() {
    const uint32_t per_second = demand_.per_second();
    // The passes run 30 times a second: a reading every one, every other or every third.
    const uint32_t every = per_second == 0 ? 1 : std::max<uint32_t>(1, 30 / per_second);
    const bool hold_back = per_second != 0 && held_back_ + 1 < every;
    held_back_ = hold_back ? held_back_ + 1 : 0;
    if (per_second == 0) {
        // Nobody shows them: dropped, so that the first reading shown later is fresh.
        voice_->take_level();
        mic_->take_level();
    } else if (!hold_back) {
        // After a pass held back, its peaks are still in the sources and count here.
        const float voice_level = voice_->take_level();
        const float mic_level = mic_->take_level();
        shell_.emit("levels", Json::array({f32_json(voice_level), f32_json(mic_level)}), EventTarget::MainWindow);
    }

    SourceStatus voice = voice_->status();
    SourceStatus mic = mic_->status();
    if (voice == seen_voice_ && mic == seen_mic_) {
        return;
    }
    seen_voice_ = std::move(voice);
    seen_mic_ = std::move(mic);
    shell_.emit("changed", nullptr, EventTarget::AllWindows);
}

}  // namespace quom
