#pragma once

// What the benchmark drivers in bench/ share: the capture engine as the app runs it (real
// audio backend, process list and clock; fakes for the desktop pieces), the wall clock
// the scripts speak in, and reading a whole file.

#include "quom/app.hpp"
#include "quom/audio_format.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quom::bench {

constexpr auto kRate = static_cast<uint32_t>(kFramesPerSecond);

// Now on the wall clock, in nanoseconds since 1970: the instants the scripts pass around.
int64_t wall_clock_ns();

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

// "live (detail)" and the like, for messages.
std::string status_text(const CaptureSource& source);

// Starts the engine recording APP's sound and the microphone MIC ("" for the default one),
// clips into `clips_dir` from a buffer of `buffer_seconds`, waits up to 15 s until both
// sources are live, runs `measure` and stops the engine. Returns what `measure` returns,
// or 1 (with a message naming `tool`) when the sources never went live.
int with_live_engine(const char* tool, const std::string& app_name, const std::string& mic,
                     const std::filesystem::path& clips_dir, const std::function<int(App&)>& measure,
                     uint32_t buffer_seconds = 10);

}  // namespace quom::bench
