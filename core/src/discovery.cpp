/*
 * Works out which processes are voice apps and how they hang together. One part merges the known
 * apps with the processes that play audio into a list for display and turns that list, and the
 * microphones, into JSON. The other part follows parent ids: down from a root to its whole tree,
 * or up from one process to the app that owns it. Most functions work on a process snapshot passed
 * in, while belongs_to_app looks processes up live. Names are matched to apps through
 * process_matches_app.
 */
#include "quom/discovery.hpp"

#include "quom/app_label.hpp"
#include "quom/text.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace quom {

// Never offered as the voice app: QUOM itself and the system's own audio plumbing.
static bool is_excluded(std::string_view lower_name) {
    // The transparent comparison lets a string_view be looked up without building a string.
    // Entries are lower case, so the name passed in must be too.
    static const std::set<std::string, std::less<>> excluded = {
        "quom.exe", "quom", "audiodg.exe", "svchost.exe", "explorer.exe", "system",
    };
    return excluded.contains(lower_name);
}

std::vector<VoiceApp> assemble_voice_apps(const std::vector<ProcessEntry>& processes,
                                          const std::vector<uint32_t>& audio_owner_pids) {
    // If a pid appears twice, emplace keeps the first name.
    std::map<uint32_t, std::string> names_by_pid;
    for (const auto& process : processes) names_by_pid.emplace(process.pid, process.name);

    std::vector<std::string> playing;  // lower-case names of processes that own audio streams
    for (uint32_t pid : audio_owner_pids) {
        auto found = names_by_pid.find(pid);
        // An owner missing from the process list has no name to show and is skipped.
        if (found != names_by_pid.end()) playing.push_back(ascii_lower(found->second));
    }

    std::vector<VoiceApp> out;
    // Known apps are listed even when they are not running, in the order of known_apps, with the
    // running and audio flags worked out separately.
    for (const auto& known : known_apps()) {
        VoiceApp app{std::string(known.exe), std::string(known.label), false, true, false};
        app.running = std::any_of(processes.begin(), processes.end(),
                                  [&](const ProcessEntry& p) { return process_matches_app(p.name, known.exe); });
        app.audio = std::any_of(playing.begin(), playing.end(),
                                [&](const std::string& name) { return process_matches_app(name, known.exe); });
        out.push_back(std::move(app));
    }

    // unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes a,
    // b, b and then a, b. It also puts the extra apps in alphabetical order.
    std::sort(playing.begin(), playing.end());
    playing.erase(std::unique(playing.begin(), playing.end()), playing.end());
    for (const auto& name : playing) {
        if (is_excluded(name)) continue;
        // Known entries are also tested with process_matches_app, the same test that set their
        // audio flag, so a process already counted there does not get a second row.
        bool listed = std::any_of(out.begin(), out.end(), [&](const VoiceApp& app) {
            return ascii_lower(app.exe) == name || (app.known && process_matches_app(name, app.exe));
        });
        if (listed) continue;
        // The names in playing were lowered for comparing; this recovers the spelling the system
        // reported, so "game.exe" can be shown as "Game.exe".
        auto first = std::find_if(processes.begin(), processes.end(),
                                  [&](const ProcessEntry& p) { return ascii_lower(p.name) == name; });
        std::string exe = first != processes.end() ? first->name : name;
        out.push_back({exe, app_label(exe), true, false, true});
    }
    return out;
}

Json voice_apps_json(const std::vector<VoiceApp>& apps) {
    Json out = Json::array();
    for (const auto& app : apps) {
        Json record = Json::object();
        record["exe"] = app.exe;
        record["label"] = app.label;
        record["running"] = app.running;
        record["known"] = app.known;
        record["audio"] = app.audio;
        out.push_back(std::move(record));
    }
    return out;
}

Json mics_json(const std::vector<MicDevice>& mics) {
    Json out = Json::array();
    for (const auto& mic : mics) {
        Json record = Json::object();
        record["id"] = mic.id;
        record["name"] = mic.name;
        record["default"] = mic.is_default;
        out.push_back(std::move(record));
    }
    return out;
}

// Picks the matching process whose parent is not itself a match. With 10 (parent 1) and 11 (parent
// 10) both matching, the answer is 10. If several qualify, the first in list order wins; processes
// of other users count too, unlike in app_instances.
std::optional<ProcessEntry> app_root_process(const std::vector<ProcessEntry>& processes, std::string_view app_setting) {
    std::vector<ProcessEntry> matches;
    std::copy_if(processes.begin(), processes.end(), std::back_inserter(matches),
                 [&](const ProcessEntry& p) { return process_matches_app(p.name, app_setting); });
    if (matches.empty()) return std::nullopt;
    std::set<uint32_t> match_pids;
    for (const auto& match : matches) match_pids.insert(match.pid);
    auto root = std::find_if(matches.begin(), matches.end(),
                             [&](const ProcessEntry& p) { return !match_pids.contains(p.parent_pid); });
    // Reused ids can make matches name each other as parents, leaving no root; the first match
    // then stands in.
    return root != matches.end() ? *root : matches.front();
}

// Breadth-first walk in which tree is both the result and the queue. The root comes first, even if
// it is not in the list, and parents come before their children. It is walked by index because
// push_back may move the elements.
std::vector<uint32_t> process_tree(const std::vector<ProcessEntry>& processes, uint32_t root_pid) {
    std::vector<uint32_t> tree = {root_pid};
    std::set<uint32_t> seen = {root_pid};
    for (size_t next = 0; next < tree.size(); ++next) {
        for (const auto& process : processes) {
            // The insert into seen succeeds once per pid, so a loop of parent ids still ends.
            if (process.parent_pid == tree[next] && seen.insert(process.pid).second) tree.push_back(process.pid);
        }
    }
    return tree;
}

static bool is_app_of_this_user(const ProcessEntry& process, std::string_view app_setting) {
    return process.same_user && process_matches_app(process.name, app_setting);
}

// Returns one entry for each separately started copy: with 10 (parent 1), 11 (parent 10) and 20
// (parent 1) all matching, the result is 10 and 20. The pids are collected first because a child
// may be listed before its parent.
std::vector<ProcessEntry> app_instances(const std::vector<ProcessEntry>& processes, std::string_view app_setting) {
    std::set<uint32_t> app_pids;
    for (const auto& process : processes) {
        if (is_app_of_this_user(process, app_setting)) app_pids.insert(process.pid);
    }
    std::vector<ProcessEntry> roots;
    std::copy_if(processes.begin(), processes.end(), std::back_inserter(roots), [&](const ProcessEntry& p) {
        return is_app_of_this_user(p, app_setting) && !app_pids.contains(p.parent_pid);
    });
    return roots;
}

// Climbs from the process itself through its parents until one matches the app and this user.
bool belongs_to_app(ProcessList& processes, uint32_t pid, std::string_view app_setting) {
    // Parents are read one at a time from a changing system, so reused ids can make a
    // chain that never reaches the top; real process trees are far shallower than this.
    constexpr int kMostSteps = 64;
    for (int step = 0; step < kMostSteps && pid != 0; ++step) {
        const std::optional<ProcessEntry> process = processes.lookup(pid);
        // A process that has ended breaks the chain, and what cannot be traced counts as not
        // belonging.
        if (!process) return false;
        if (is_app_of_this_user(*process, app_setting)) return true;
        // A process that is its own parent would otherwise be looked up again until the steps ran
        // out.
        if (process->parent_pid == pid) return false;
        pid = process->parent_pid;
    }
    return false;
}

}  // namespace quom
