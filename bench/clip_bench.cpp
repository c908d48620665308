// Cutting and saving a clip, each beside the plainest way to move the same bytes,
// measured in the same run so the ratio does not depend on the machine.

#include "quom/clip_capture.hpp"
#include "quom/ring.hpp"
#include "quom/wav.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The largest buffer: 120 seconds of one track.
constexpr size_t kTrackSamples = 120 * quom::kSamplesPerSecond;

std::vector<float> tone(size_t count, float step) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = 0.5F * std::sin(static_cast<float>(i % 96'000) * step);
    return samples;
}

const std::vector<float>& voice_track() {
    static const std::vector<float> samples = tone(kTrackSamples, 0.01F);
    return samples;
}

const std::vector<float>& mic_track() {
    static const std::vector<float> samples = tone(kTrackSamples, 0.03F);
    return samples;
}

fs::path scratch_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("quom-clip-bench-" + std::to_string(::getpid()));
    return folder;
}

void RingLast(benchmark::State& state) {
    quom::SampleRing ring;
    ring.reset(kTrackSamples);
    ring.write(voice_track());
    // Leave pos in the middle so the copy comes out in two pieces, as it usually does.
    ring.write(std::span(voice_track()).first(kTrackSamples / 2));
    for (auto _ : state) {
        std::vector<float> cut = ring.last(kTrackSamples);
        benchmark::DoNotOptimize(cut.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTrackSamples * sizeof(float)));
}

void MallocMemcpy(benchmark::State& state) {
    const std::vector<float>& source = voice_track();
    const size_t bytes = kTrackSamples * sizeof(float);
    for (auto _ : state) {
        void* copy = std::malloc(bytes);
        std::memcpy(copy, source.data(), bytes);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        std::free(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void write_clips(benchmark::State& state, quom::Durability durability) {
    const std::vector<float>& voice = voice_track();
    const std::vector<float>& mic = mic_track();
    const fs::path clips = scratch_folder() / "clips";
    uint64_t now_ms = 1'765'543'210'123ULL;
    for (auto _ : state) {
        auto saved = quom::write_clip_folder(clips, voice, mic, "Discord", now_ms++, durability);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(clips);
        state.ResumeTiming();
    }
}

// The clip as saved: every file and folder reaches the disk before the clip is listed.
void ClipWrite(benchmark::State& state) { write_clips(state, quom::Durability::Synced); }

void ClipWriteUnsynced(benchmark::State& state) { write_clips(state, quom::Durability::Unsynced); }

// The plainest way to put the same bytes in a new folder, optionally with each copy
// pushed to the disk (the least a durable write can cost).
void copy_files(benchmark::State& state, bool sync) {
    const fs::path sources = scratch_folder() / "sources";
    fs::create_directories(sources);
    if (!quom::write_track_wav(sources / "voice.wav", voice_track()) ||
        !quom::write_track_wav(sources / "mic.wav", mic_track())) {
        state.SkipWithError("could not write the source files");
        return;
    }
    const fs::path copies = scratch_folder() / "copies";
    for (auto _ : state) {
        fs::create_directories(copies);
        for (const char* name : {"voice.wav", "mic.wav"}) {
            fs::copy_file(sources / name, copies / name);
            if (!sync) continue;
            const int fd = ::open((copies / name).c_str(), O_RDONLY | O_CLOEXEC);
            ::fsync(fd);
            ::close(fd);
        }
        state.PauseTiming();
        fs::remove_all(copies);
        state.ResumeTiming();
    }
}

void CopyTwoFiles(benchmark::State& state) { copy_files(state, false); }

void CopyTwoFilesSynced(benchmark::State& state) { copy_files(state, true); }

BENCHMARK(RingLast)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(MallocMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(ClipWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(ClipWriteUnsynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(CopyTwoFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(CopyTwoFilesSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Shows every run as usual and keeps each benchmark's fastest repetition for the ratios:
// on a busy machine that is the run least disturbed by other work.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            auto [entry, added] = best_.try_emplace(name, time);
            if (!added && time < entry->second) entry->second = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const char* label, const std::string& measured, const std::string& baseline) const {
        auto a = best_.find(measured);
        auto b = best_.find(baseline);
        if (a == best_.end() || b == best_.end() || b->second <= 0.0) return;
        std::printf("%s: %.2f\n", label, a->second / b->second);
    }

private:
    std::map<std::string, double> best_;  // fastest time per iteration of each benchmark
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Make the test tones now, so no benchmark times their making.
    voice_track();
    mic_track();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch_folder(), ignored);
    reporter.print_ratio("last/memcpy ratio", "RingLast", "MallocMemcpy");
    reporter.print_ratio("synced clip write/copy+fsync ratio", "ClipWrite", "CopyTwoFilesSynced");
    reporter.print_ratio("unsynced clip write/copy ratio", "ClipWriteUnsynced", "CopyTwoFiles");
    return 0;
}
