#pragma once

#include "quom/app.hpp"
#include "quom/clip.hpp"
#include "quom/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quom {

// Writes a clip folder from two cut tracks: c<ms> (a later millisecond when taken),
// voice.wav, mic.wav, then clip.json last. Returns the record with `dir` set.
Result<Clip> write_clip_folder(const std::filesystem::path& clips_folder, std::span<const float> voice,
                               std::span<const float> mic, std::string app_label, uint64_t now_ms,
                               Durability durability = Durability::Synced);

// Saves the last `seconds` (0: the whole buffer) of both tracks as a clip and gives
// the feedback step the outcome. "Capture is paused" or "Couldn't save the clip: …".
Result<Clip> clip(App& app, uint32_t seconds);

}  // namespace quom
