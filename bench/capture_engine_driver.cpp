// The capture engine on a real audio server, for the benchmark scripts in bench/: the
// engine as the app runs it (real audio backend, process list and clock; fakes for the
// desktop pieces), plus the fake voice app and the track reader the scripts need.
//
//   capture_engine_driver wakeups APP MIC SECONDS
//       Records APP's sound and the microphone MIC ("" for the default one). Once both
//       sources are live, counts the context switches of the capture-voice and
//       capture-mic threads for SECONDS and prints the wake-ups per second of each.
//   capture_engine_driver clip APP MIC SECONDS CLIPS_DIR
//       Records as above; once both sources are live prints "live ...", then for every
//       line on standard input clips the last SECONDS into CLIPS_DIR and prints
//       "clip_dir=FOLDER cut_ns=N" (N: the wall-clock instant of the cut, ns since 1970);
//       when the input ends before any line, clips once at once. Stops at its end.
//   capture_engine_driver paths APP MIC SECONDS
//       The server's side alone: opens the same two streams through the audio backend
//       and reads both back to back on one thread for SECONDS (printing "live ..." once
//       open). For each click heard in both, prints how much later the mic stream
//       delivered it than the voice stream, measured at every read in the half second
//       after it.
//   capture_engine_driver click TRIGGER_FILE [--sink NAME]
//       A stand-in voice app (copy it under the app's name): plays silence on the default
//       output, or on NAME, until it is killed. Whenever TRIGGER_FILE holds a new
//       wall-clock instant (ns since 1970), it plays a 2 ms full-scale click that the
//       output sounds at that instant, compensating for its stream's latency, so several
//       copies given the same instant click together, as far as the server's latency
//       figures are right (within a few milliseconds).
//   capture_engine_driver onset WAV [THRESHOLD]
//       Prints "frames=N onset=K" for a track file: K is the first frame whose left or
//       right sample reaches THRESHOLD (0.25 by default) in magnitude, -1 when none does.

#include "fake_platform.hpp"
#include "proc_process_list.hpp"
#include "pulse_audio_backend.hpp"
#include "system_clock.hpp"

#include "quom/app.hpp"
#include "quom/capture_engine.hpp"
#include "quom/clip_capture.hpp"
#include "quom/discovery.hpp"
#include "quom/wav.hpp"

#include <pulse/pulseaudio.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kRate = 48000;
constexpr double kGoalWakeupsPerSecond = 50.0;  // one per 20 ms

int64_t wall_clock_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------
// The engine.

struct RealPlatform {
    quom::linux_platform::SystemClock clock;
    quom::fake::RecordingShell shell;
    quom::fake::FakeShortcutService shortcuts;
    quom::fake::RecordingClipboard clipboard;
    quom::fake::RecordingFileManager file_manager;
    quom::fake::RecordingUrlOpener url_opener;
    quom::linux_platform::PulseAudioBackend audio;
    quom::linux_platform::ProcProcessList processes;
    quom::fake::ThreadTaskRunner tasks;

    quom::Platform platform() {
        return quom::Platform{clock, shell, shortcuts, clipboard, file_manager, url_opener, audio, processes, tasks};
    }
};

bool both_live(const quom::App& app, std::chrono::seconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (app.voice->status().status == quom::SourceState::Live &&
            app.mic->status().status == quom::SourceState::Live)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string status_text(const quom::CaptureSource& source) {
    auto status = source.status();
    return std::string(quom::source_state_text(status.status)) + " (" + status.detail + ")";
}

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
            std::fprintf(stderr, "capture_engine_driver: no thread named %s\n", thread.name.c_str());
            return 1;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    for (auto& thread : watched) {
        auto counts = context_switches(thread.tid);
        if (!counts) {
            std::fprintf(stderr, "capture_engine_driver: cannot read the counts of %s\n", thread.name.c_str());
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
            std::fprintf(stderr, "capture_engine_driver: %s ended during the measurement\n", thread.name.c_str());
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
        std::fprintf(stderr, "capture_engine_driver: a source left \"live\" during the measurement\n");
        return 1;
    }
    return failed == 0 ? 0 : 3;
}

// One clip per line read; one at once when the input ends before any line.
int take_clips(quom::App& app, uint32_t seconds) {
    std::printf("live voice=%s mic=%s\n", app.voice->status().detail.c_str(), app.mic->status().detail.c_str());
    std::fflush(stdout);
    std::string line;
    bool any = false;
    while (std::getline(std::cin, line) || !any) {
        any = true;
        const int64_t cut_ns = wall_clock_ns();
        auto clip = quom::clip(app, seconds);
        if (!clip) {
            std::fprintf(stderr, "capture_engine_driver: %s\n", clip.error().c_str());
            return 1;
        }
        std::printf("clip_dir=%s cut_ns=%lld\n", clip->dir.c_str(), static_cast<long long>(cut_ns));
        std::fflush(stdout);
        if (!std::cin) break;
    }
    return 0;
}

int run_engine(const std::string& mode, const std::string& app_name, const std::string& mic, double seconds,
               const fs::path& clips_dir) {
    RealPlatform real;
    quom::Settings settings;
    settings.app = app_name;
    settings.mic = mic;
    settings.seconds = 10;
    settings.capture = true;
    settings.folder = clips_dir.string();
    quom::App app(clips_dir, settings, real.platform());

    quom::restart_capture(app);
    int result = 0;
    if (!both_live(app, 15s)) {
        std::fprintf(stderr, "capture_engine_driver: not live: voice %s, mic %s\n", status_text(*app.voice).c_str(),
                     status_text(*app.mic).c_str());
        result = 1;
    } else if (mode == "wakeups") {
        // The first reads after opening catch up on what queued meanwhile.
        std::this_thread::sleep_for(1s);
        result = measure_wakeups(app, seconds);
    } else {
        result = take_clips(app, static_cast<uint32_t>(seconds));
    }
    quom::stop_capture(app);
    app.wait_for_clip_threads();
    return result;
}

// ---------------------------------------------------------------------------------------
// The server's two paths without the engine: one thread drains both streams back to back.

// Clicks in one stream: the frame each starts at, counted from the stream's first frame.
struct ClickFinder {
    uint64_t delivered = 0;    // frames seen so far
    uint64_t quiet_since = 0;  // the first frame of the current run below the threshold
    bool loud = false;
    std::vector<uint64_t> onsets;

    void scan(const std::vector<float>& samples, float threshold) {
        const size_t frames = samples.size() / 2;
        for (size_t i = 0; i < frames; ++i) {
            const uint64_t frame = delivered + i;
            const bool above = std::fabs(samples[2 * i]) >= threshold || std::fabs(samples[2 * i + 1]) >= threshold;
            // A click after at least 100 ms of quiet.
            if (above && !loud && (onsets.empty() || frame - quiet_since >= kRate / 10)) onsets.push_back(frame);
            if (!above && loud) quiet_since = frame;
            loud = above;
        }
        delivered += frames;
    }
};

int measure_paths(const std::string& app_name, const std::string& mic_id, double seconds) {
    quom::linux_platform::ProcProcessList processes;
    quom::fake::ThreadTaskRunner tasks;
    quom::linux_platform::PulseAudioBackend backend;
    const auto root = quom::app_root_process(processes.snapshot(), app_name);
    if (!root) {
        std::fprintf(stderr, "capture_engine_driver: no process named %s\n", app_name.c_str());
        return 1;
    }
    auto voice = backend.open_app_loopback(root->pid);
    auto mic = backend.open_microphone(mic_id);
    if (!voice || !mic) {
        std::fprintf(stderr, "capture_engine_driver: %s\n", (!voice ? voice.error() : mic.error()).c_str());
        return 1;
    }
    std::printf("live voice=%s mic=%s\n", app_name.c_str(), mic->device_name.c_str());
    std::fflush(stdout);

    ClickFinder voice_clicks;
    ClickFinder mic_clicks;
    std::vector<std::pair<uint64_t, uint64_t>> passes;  // frames delivered by then: voice, mic
    quom::AudioBlock block;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        block.clear();
        if (!voice->stream->read(block)) return 1;
        voice_clicks.scan(block.samples, 0.25F);
        block.clear();
        if (!mic->stream->read(block)) return 1;
        mic_clicks.scan(block.samples, 0.25F);
        passes.emplace_back(voice_clicks.delivered, mic_clicks.delivered);
    }

    const size_t clicks = std::min(voice_clicks.onsets.size(), mic_clicks.onsets.size());
    if (voice_clicks.onsets.size() != mic_clicks.onsets.size())
        std::fprintf(stderr, "capture_engine_driver: %zu clicks in the voice stream, %zu in the mic stream\n",
                     voice_clicks.onsets.size(), mic_clicks.onsets.size());
    for (size_t k = 0; k < clicks; ++k) {
        const auto v = static_cast<double>(voice_clicks.onsets[k]);
        const auto m = static_cast<double>(mic_clicks.onsets[k]);
        // At each pass within half a second after both had the click: how much longer ago
        // the voice stream delivered it than the mic stream, the mic's lateness.
        double sum = 0.0;
        double low = 1e9;
        double high = -1e9;
        int count = 0;
        for (const auto& [voice_frames, mic_frames] : passes) {
            if (static_cast<double>(voice_frames) <= v || static_cast<double>(mic_frames) <= m) continue;
            const double voice_age = static_cast<double>(voice_frames) - v;
            if (voice_age > kRate / 2.0) break;
            const double offset_ms = (voice_age - (static_cast<double>(mic_frames) - m)) * 1000.0 / kRate;
            sum += offset_ms;
            low = std::min(low, offset_ms);
            high = std::max(high, offset_ms);
            ++count;
        }
        if (count == 0) continue;
        std::printf("paths click %zu: offset mic-voice mean %+.2f ms, min %+.2f, max %+.2f over %d reads\n", k + 1,
                    sum / count, low, high, count);
    }
    return clicks > 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// The stand-in voice app.

constexpr uint32_t kClickFrames = kRate * 2 / 1000;  // 2 ms
constexpr size_t kFrameBytes = 2 * sizeof(float);

struct Player {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    uint64_t written = 0;           // frames handed to the server so far
    std::optional<uint64_t> click;  // the frame the next click starts at
    std::vector<float> block;
};

void write_more(pa_stream* stream, size_t bytes, void* data) {
    auto* player = static_cast<Player*>(data);
    const size_t frames = bytes / kFrameBytes;
    if (frames == 0) return;
    player->block.assign(frames * 2, 0.0F);
    if (player->click) {
        const uint64_t first = *player->click;
        for (size_t i = 0; i < frames; ++i) {
            const uint64_t frame = player->written + i;
            if (frame >= first && frame < first + kClickFrames) {
                player->block[2 * i] = 1.0F;
                player->block[2 * i + 1] = 1.0F;
            }
        }
        if (player->written + frames >= first + kClickFrames) player->click.reset();
    }
    if (pa_stream_write(stream, player->block.data(), frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) == 0)
        player->written += frames;
}

bool iterate(Player& player, int timeout_us) {
    if (pa_mainloop_prepare(player.loop, timeout_us) < 0 || pa_mainloop_poll(player.loop) < 0 ||
        pa_mainloop_dispatch(player.loop) < 0)
        return false;
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(player.context)) &&
           (!player.stream || PA_STREAM_IS_GOOD(pa_stream_get_state(player.stream)));
}

bool open_player(Player& player, const char* sink) {
    player.loop = pa_mainloop_new();
    player.context = pa_context_new(pa_mainloop_get_api(player.loop), "click player");
    if (!player.context || pa_context_connect(player.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    while (pa_context_get_state(player.context) != PA_CONTEXT_READY) {
        if (!iterate(player, -1)) return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    player.stream = pa_stream_new(player.context, "click", &spec, nullptr);
    if (!player.stream) return false;
    pa_stream_set_write_callback(player.stream, write_more, &player);
    // A short queue, as a voice-chat app keeps.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = kRate / 25 * kFrameBytes;  // 40 ms
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = kRate / 100 * kFrameBytes;  // 10 ms
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(player.stream, sink, &attr, flags, nullptr, nullptr) < 0) return false;
    while (pa_stream_get_state(player.stream) != PA_STREAM_READY) {
        if (!iterate(player, -1)) return false;
    }
    return true;
}

// Places a click so the output sounds it at `at_ns` (wall clock).
void schedule_click(Player& player, int64_t at_ns) {
    if (pa_operation* update = pa_stream_update_timing_info(player.stream, nullptr, nullptr)) {
        while (pa_operation_get_state(update) == PA_OPERATION_RUNNING) {
            if (!iterate(player, -1)) break;
        }
        pa_operation_unref(update);
    }
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(player.stream, &latency, &negative) < 0) {
        std::fprintf(stderr, "click: no latency known\n");
        return;
    }
    // A frame written now sounds `latency` from now; later frames follow at the rate.
    const int64_t now = wall_clock_ns();
    const int64_t latency_ns = (negative ? -1 : 1) * static_cast<int64_t>(latency) * 1000;
    const int64_t lead_ns = at_ns - now - latency_ns;
    if (lead_ns < 0) {
        std::fprintf(stderr, "click: the instant is %.1f ms too close\n", static_cast<double>(-lead_ns) / 1e6);
        return;
    }
    const auto lead_frames = static_cast<uint64_t>(std::llround(static_cast<double>(lead_ns) * kRate / 1e9));
    player.click = player.written + lead_frames;
    std::printf("click at=%lld latency_us=%lld lead_ms=%.3f\n", static_cast<long long>(at_ns),
                static_cast<long long>(latency_ns / 1000), static_cast<double>(lead_ns) / 1e6);
    std::fflush(stdout);
}

int play_clicks(const fs::path& trigger, const char* sink) {
    Player player;
    if (!open_player(player, sink)) {
        std::fprintf(stderr, "click: %s\n", pa_strerror(pa_context_errno(player.context)));
        return 1;
    }
    int64_t last_instant = 0;
    for (;;) {
        if (!iterate(player, 10'000)) {
            std::fprintf(stderr, "click: %s\n", pa_strerror(pa_context_errno(player.context)));
            return 1;
        }
        auto text = read_text(trigger);
        if (!text) continue;
        const long long instant = std::atoll(text->c_str());
        if (instant > last_instant) {
            last_instant = instant;
            schedule_click(player, instant);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Track files.

int print_onset(const fs::path& wav, float threshold) {
    auto bytes = read_text(wav);
    if (!bytes || bytes->size() < quom::kWavHeaderSize) {
        std::fprintf(stderr, "capture_engine_driver: %s is no track file\n", wav.string().c_str());
        return 1;
    }
    std::vector<float> samples((bytes->size() - quom::kWavHeaderSize) / sizeof(float));
    std::memcpy(samples.data(), bytes->data() + quom::kWavHeaderSize, samples.size() * sizeof(float));
    const size_t frames = samples.size() / 2;
    long long onset = -1;
    for (size_t i = 0; i < frames; ++i) {
        if (std::fabs(samples[2 * i]) >= threshold || std::fabs(samples[2 * i + 1]) >= threshold) {
            onset = static_cast<long long>(i);
            break;
        }
    }
    std::printf("frames=%zu onset=%lld\n", frames, onset);
    return 0;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s wakeups APP MIC SECONDS\n"
                 "       %s clip APP MIC SECONDS CLIPS_DIR\n"
                 "       %s paths APP MIC SECONDS\n"
                 "       %s click TRIGGER_FILE [--sink NAME]\n"
                 "       %s onset WAV [THRESHOLD]\n",
                 program, program, program, program, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(argv[0]);
    const std::string mode = argv[1];
    if (mode == "wakeups" && argc == 5)
        return run_engine(mode, argv[2], argv[3], std::atof(argv[4]), fs::temp_directory_path());
    if (mode == "clip" && argc == 6) return run_engine(mode, argv[2], argv[3], std::atof(argv[4]), argv[5]);
    if (mode == "paths" && argc == 5) return measure_paths(argv[2], argv[3], std::atof(argv[4]));
    if (mode == "click" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--sink") == 0)))
        return play_clicks(argv[2], argc == 5 ? argv[4] : nullptr);
    if (mode == "onset" && (argc == 3 || argc == 4))
        return print_onset(argv[2], argc == 4 ? static_cast<float>(std::atof(argv[3])) : 0.25F);
    return usage(argv[0]);
}
