#include "quom/clip_capture.hpp"

#include "quom/app_label.hpp"
#include "quom/capture_engine.hpp"
#include "quom/feedback.hpp"
#include "quom/files.hpp"
#include "quom/toast.hpp"
#include "quom/wav.hpp"

#include <array>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quom {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPausedText = "Capture is paused";

Error save_error(const std::string& reason) { return Error{"Couldn't save the clip: " + reason}; }

// "c" + milliseconds. Appended rather than concatenated: GCC 12 at -O3 warns wrongly
// about `"c" + std::to_string(ms)`.
std::string clip_id(uint64_t ms) {
    std::string id = "c";
    id += std::to_string(ms);
    return id;
}

struct ClipFolder {
    fs::path path;
    uint64_t created_at = 0;
};

// Creates c<ms>; when another clip already took that millisecond, the next free one,
// so every clip keeps a folder of its own and an id of the form "c" + digits.
Result<ClipFolder> create_clip_folder(const fs::path& clips_folder, uint64_t now_ms) {
    std::error_code error;
    fs::create_directories(clips_folder, error);
    if (error) return save_error(system_error_text(error));
    for (uint64_t ms = now_ms;; ++ms) {
        fs::path folder = clips_folder / clip_id(ms);
        if (fs::create_directory(folder, error)) return ClipFolder{std::move(folder), ms};
        // Taken by an earlier clip (as a folder, or as anything else with that name).
        if (!error || error == std::errc::file_exists) continue;
        return save_error(system_error_text(error));
    }
}

struct ClipPeaks {
    std::array<uint8_t, kPeakBins> voice{};
    std::array<uint8_t, kPeakBins> mic{};
};

Result<Clip> report_blocked(App& app, std::string text) {
    show_toast(app, ToastPayload::blocked(text));
    return Error{std::move(text)};
}

// The tracks reach the disk before clip.json names them, and clip.json before the clips
// folder names the clip folder: a listed clip is whole, also after a power cut.
Result<Clip> fill_clip_folder(const fs::path& folder, uint64_t created_at, std::span<const float> voice,
                              std::span<const float> mic, std::string app_label, Durability durability) {
    // The peaks only read the tracks, so they are worked out beside the two file writes
    // (or here, after them, when no thread can be started).
    ClipPeaks peaks;
    auto measure = [&peaks, voice, mic] {
        peaks.voice = track_peaks(voice);
        peaks.mic = track_peaks(mic);
    };
    std::jthread peak_thread;  // measures both tracks' peaks; joined before they are read
    try {
        peak_thread = std::jthread(measure);
    } catch (const std::system_error&) {
        // No thread to be had: the peaks are measured after the writes instead.
    }

    if (auto written = write_track_wav(folder / "voice.wav", voice, durability); !written) return written.pass_error();
    if (auto written = write_track_wav(folder / "mic.wav", mic, durability); !written) return written.pass_error();
    if (peak_thread.joinable()) {
        peak_thread.join();
    } else {
        measure();
    }

    Clip clip;
    clip.id = clip_id(created_at);
    clip.created_at = created_at;
    clip.seconds = static_cast<float>(static_cast<double>(voice.size() / 2) / static_cast<double>(kFramesPerSecond));
    clip.app = std::move(app_label);
    clip.peaks_voice.assign(peaks.voice.begin(), peaks.voice.end());
    clip.peaks_mic.assign(peaks.mic.begin(), peaks.mic.end());
    // clip.json comes last: the library lists a folder only once it exists.
    if (auto written = write_clip(folder, clip, durability); !written) return written.pass_error();
    if (durability == Durability::Synced) {
        if (auto synced = sync_folder(folder.parent_path()); !synced) return synced.pass_error();
    }
    return clip;
}

}  // namespace

Result<Clip> write_clip_folder(const fs::path& clips_folder, std::span<const float> voice, std::span<const float> mic,
                               std::string app_label, uint64_t now_ms, Durability durability) {
    auto folder = create_clip_folder(clips_folder, now_ms);
    if (!folder) return folder.pass_error();
    auto written = fill_clip_folder(folder->path, folder->created_at, voice, mic, std::move(app_label), durability);
    if (!written) {
        // Nothing of a failed clip stays behind to be seen or to hold the disk's space.
        std::error_code ignored;
        fs::remove_all(folder->path, ignored);
        return save_error(written.error());
    }
    written->dir = path_text(folder->path);
    return written;
}

Result<Clip> clip(App& app, uint32_t seconds) {
    if (app.voice->status().status == SourceState::Off) return report_blocked(app, std::string(kPausedText));

    const fs::path clips_folder = app.clips_folder();
    const uint32_t buffer_seconds = app.effective_buffer_seconds();
    const uint32_t wanted_seconds = seconds != 0 && seconds <= buffer_seconds ? seconds : buffer_seconds;
    const size_t wanted = static_cast<size_t>(wanted_seconds) * kSamplesPerSecond;

    // Without rings for the buffer length there is nothing to cut.
    if (app.voice->status().detail == kBufferTooLong) {
        return report_blocked(app, save_error(std::string(kBufferTooLong)).text);
    }

    std::vector<float> voice;
    std::vector<float> mic;
    try {
        CaptureSource::last_of_both(*app.voice, *app.mic, wanted, voice, mic);
    } catch (const std::bad_alloc&) {
        return report_blocked(app, save_error(std::string(kBufferTooLong)).text);
    }

    std::string label = app_label(app.settings().app);
    const uint64_t now_ms = app.platform.clock.system_now_ms();

    auto saved = write_clip_folder(clips_folder, voice, mic, std::move(label), now_ms);
    if (!saved) return report_blocked(app, saved.error());

    const bool sound = app.settings().sound;
    show_toast(app, ToastPayload::clipped(*saved, sound));
    return saved;
}

}  // namespace quom
