// A stand-in voice app for bench/capture_alignment.sh (copy it under the app's name).
//
//   click_player_driver TRIGGER_FILE [--sink NAME]
//       Plays silence on the default output, or on NAME, until it is killed. Whenever
//       TRIGGER_FILE holds a new wall-clock instant (ns since 1970), it plays a 2 ms
//       full-scale click that the output sounds at that instant, compensating for its
//       stream's latency, so several copies given the same instant click together, as far
//       as the server's latency figures are right (within a few milliseconds).

#include "driver_support.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quom::bench::kRate;
using quom::bench::read_text;
using quom::bench::wall_clock_ns;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return play_clicks(argv[1], nullptr);
    if (argc == 4 && std::strcmp(argv[2], "--sink") == 0) return play_clicks(argv[1], argv[3]);
    std::fprintf(stderr, "usage: %s TRIGGER_FILE [--sink NAME]\n", argv[0]);
    return 2;
}
