#pragma once

#include "quom/app.hpp"
#include "quom/capture_source.hpp"
#include "quom/level_demand.hpp"
#include "quom/platform.hpp"

#include <atomic>
#include <memory>
#include <thread>

namespace quom {

// Every 33 ms sends the peak levels of both tracks to the main window, as often as the
// most demanding of its viewers asks for them (LevelDemand), and `changed` to every window
// when a track's status text changed since the previous pass. While no viewer asks for
// readings a pass runs every 250 ms, for the status texts alone.
class MeterLoop {
public:
    MeterLoop(std::shared_ptr<CaptureSource> voice, std::shared_ptr<CaptureSource> mic, Clock& clock, Shell& shell,
              const LevelDemand& demand);
    explicit MeterLoop(App& app);
    ~MeterLoop();
    MeterLoop(const MeterLoop&) = delete;
    MeterLoop& operator=(const MeterLoop&) = delete;

    // Starts the "meter" thread; nothing when it already runs.
    void start();
    // Ends the thread after its current pass and waits for it.
    void stop();

    // One pass: reads and clears both levels (voice first) and emits `levels` (at 15 a
    // second every other pass, at 10 every third, with the peaks of the passes held back; at 0
    // the readings are dropped), then emits `changed` when any of the four status texts differs
    // from the previous pass.
    void run_pass();

private:
    const std::shared_ptr<CaptureSource> voice_;
    const std::shared_ptr<CaptureSource> mic_;
    Clock& clock_;
    Shell& shell_;
    const LevelDemand& demand_;
    // Touched only by whoever runs the passes: the statuses the previous pass saw.
    SourceStatus seen_voice_;
    SourceStatus seen_mic_;
    uint32_t held_back_ = 0;             // passes since the last reading that kept their peaks for the next
    std::atomic<bool> stopping_{false};  // asks the meter thread to end
    std::thread thread_;                 // "meter": one pass every 33 ms (250 ms unasked) until stopped
};

}  // namespace quom
