#pragma once

#include "quom/json.hpp"
#include "quom/platform.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quom {

// One choice for the voice track.
struct VoiceApp {
    std::string exe;  // the value to store in the `app` setting
    std::string label;
    bool running = false;  // a process of this name runs
    bool known = false;    // from the known apps
    bool audio = false;    // a process of this name plays on an output
    bool operator==(const VoiceApp&) const = default;
};

// The known apps first (in their order), then every other program that plays audio,
// sorted, once each, without QUOM itself and the system's own audio processes.
std::vector<VoiceApp> assemble_voice_apps(const std::vector<ProcessEntry>& processes,
                                          const std::vector<uint32_t>& audio_owner_pids);

Json voice_apps_json(const std::vector<VoiceApp>& apps);
Json mics_json(const std::vector<MicDevice>& mics);

// The root of an app's process tree: the first matching process whose parent is not
// itself a match (the first match when all are); nullopt when none matches.
std::optional<ProcessEntry> app_root_process(const std::vector<ProcessEntry>& processes, std::string_view app_setting);

// The root and all its descendants.
std::vector<uint32_t> process_tree(const std::vector<ProcessEntry>& processes, uint32_t root_pid);

}  // namespace quom
