// How often the capture threads wake up, for bench/capture_wakeups.sh and the CPU figure
// of bench/capture_cpu.sh.
//
//   capture_wakeups_driver APP MIC SECONDS
//       Records APP's sound and the microphone MIC ("" for the default one). Once both
//       sources are live, counts the context switches of the capture-voice and
//       capture-mic threads for SECONDS and prints the wake-ups per second of each.

#include "driver_support.hpp"

#include "quom/app.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quom::bench::read_text;
using quom::bench::status_text;

constexpr double kGoalWakeupsPerSecond = 50.0;  // one per 20 ms

// A capture thread of this process, found by its name.
struct ThreadCounts {
    long voluntary = -1;
    long involuntary = -1;
    long cpu_ticks = 0;  // user + system time, in clock ticks
};

std::optional<std::string> thread_name(const std::string& tid) {
    auto text = read_text(fs::path("/proc/self/task") / tid / "comm");
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return text;
}

std::optional<std::string> find_thread(const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
        const std::string tid = entry.path().filename().string();
        if (thread_name(tid) == name) return tid;
    }
    return std::nullopt;
}

std::optional<ThreadCounts> context_switches(const std::string& tid) {
    auto text = read_text(fs::path("/proc/self/task") / tid / "status");
    if (!text) return std::nullopt;
    ThreadCounts counts;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            counts.voluntary = std::atol(line.c_str() + line.find(':') + 1);
        else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            counts.involuntary = std::atol(line.c_str() + line.find(':') + 1);
    }
    if (counts.voluntary < 0 || counts.involuntary < 0) return std::nullopt;
    // utime and stime are the 12th and 13th fields after the command name's ')'.
    auto stat = read_text(fs::path("/proc/self/task") / tid / "stat");
    if (!stat || stat->rfind(')') == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(stat->rfind(')') + 1));
    std::string field;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) counts.cpu_ticks += std::atol(field.c_str());
    }
    return counts;
}

struct Watched {
    std::string label;  // "voice" / "mic"
    std::string name;   // the thread's name
    std::string tid;
    ThreadCounts start;
};

int measure_wakeups(quom::App& app, double seconds) {
    std::vector<Watched> watched{{"voice", "capture-voice", "", {}}, {"mic", "capture-mic", "", {}}};
    // The threads name themselves as they start; look until both are there.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    for (auto& thread : watched) {
        while (thread.tid.empty() && std::chrono::steady_clock::now() < give_up) {
            if (auto tid = find_thread(thread.name))
                thread.tid = *tid;
            else
                std::this_thread::sleep_for(10ms);
        }
        if (thread.tid.empty()) {
            std::fprintf(stderr, "capture_wakeups_driver: no thread named %s\n", thread.name.c_str());
            return 1;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    for (auto& thread : watched) {
        auto counts = context_switches(thread.tid);
        if (!counts) {
            std::fprintf(stderr, "capture_wakeups_driver: cannot read the counts of %s\n", thread.name.c_str());
            return 1;
        }
        thread.start = *counts;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<ThreadCounts> ended;
    for (auto& thread : watched) {
        auto counts = context_switches(thread.tid);
        // The same thread, still there: a capture thread never ends while capture runs.
        if (!counts || thread_name(thread.tid) != thread.name) {
            std::fprintf(stderr, "capture_wakeups_driver: %s ended during the measurement\n", thread.name.c_str());
            return 1;
        }
        ended.push_back(*counts);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    int failed = 0;
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("measured %.2f s of idle recording; voice %s, mic %s\n", elapsed, status_text(*app.voice).c_str(),
                status_text(*app.mic).c_str());
    for (size_t i = 0; i < watched.size(); ++i) {
        const long voluntary = ended[i].voluntary - watched[i].start.voluntary;
        const long involuntary = ended[i].involuntary - watched[i].start.involuntary;
        const double per_second = static_cast<double>(voluntary) / elapsed;
        const bool ok = per_second <= kGoalWakeupsPerSecond;
        // Voluntary: the thread went to sleep and was woken, the wake-ups the goal is about.
        // Involuntary: it was preempted while it ran (other load on a busy machine), shown apart.
        std::printf(
            "%-5s wakeups_per_second=%.1f goal<=%.0f %s  (involuntary %.1f/s apart, "
            "cpu %.0f ms, thread %s %s)\n",
            watched[i].label.c_str(), per_second, kGoalWakeupsPerSecond, ok ? "ok" : "OVER",
            static_cast<double>(involuntary) / elapsed,
            static_cast<double>(ended[i].cpu_ticks - watched[i].start.cpu_ticks) * tick_ms, watched[i].name.c_str(),
            watched[i].tid.c_str());
        failed += ok ? 0 : 1;
    }
    if (app.voice->status().status != quom::SourceState::Live || app.mic->status().status != quom::SourceState::Live) {
        std::fprintf(stderr, "capture_wakeups_driver: a source left \"live\" during the measurement\n");
        return 1;
    }
    return failed == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s APP MIC SECONDS\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[3]);
    return quom::bench::with_live_engine("capture_wakeups_driver", argv[1], argv[2], fs::temp_directory_path(),
                                         [seconds](quom::App& app) {
                                             // The first reads after opening catch up on what queued meanwhile.
                                             std::this_thread::sleep_for(1s);
                                             return measure_wakeups(app, seconds);
                                         });
}
