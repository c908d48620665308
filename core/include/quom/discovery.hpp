#pragma once

#include "quom/json.hpp"
#include "quom/platform.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The root of each running copy of the voice app of the user QUOM runs as: every process
// of that user matching the `app` setting whose parent is not itself such a process, in
// the list's order. Two copies give two roots; a copy's helpers of the same name are part
// of it, not roots; another user's copies are none of them.
std::vector<ProcessEntry> app_instances(const std::vector<ProcessEntry>& processes, std::string_view app_setting);

// Whether the process is part of the voice app: it, or one of its ancestors, is a process
// of the user QUOM runs as matching the `app` setting. Looks up one process per step up
// the parent chain (at most 64), never the whole list, so it may be asked for every
// stream the audio server plays.
bool belongs_to_app(ProcessList& processes, uint32_t pid, std::string_view app_setting);

}  // namespace quom
