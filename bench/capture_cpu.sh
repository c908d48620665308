#!/usr/bin/env bash
# CPU cost of the whole capture engine (both capture threads, the app check, the rings)
# against two parec recording the same two streams with 20 ms fragments, each measured by
# `perf stat` (task-clock) over the same span (parec runs as long as the engine's process
# ran, its start and the wait until both sources are live included); the median of RUNS
# runs of each.
#
#   bench/capture_cpu.sh [BUILD_DIR] [SECONDS] [pulseaudio|pipewire] [RUNS]
#
# Needs capture_wakeups_driver and tone_app built in BUILD_DIR (default ./build), 60 s,
# PulseAudio and 3 runs by default, and perf. Starts its own throw-away audio server and
# stops it afterwards. The goal is a ratio engine/parec of at most 1.0.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/with_audio_server.sh
source "$here/with_audio_server.sh"
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
kind=${3:-pulseaudio}
runs=${4:-3}
for tool in capture_wakeups_driver tone_app; do
    [[ -x $build/$tool ]] || { echo "capture_cpu.sh: $build/$tool is not built" >&2; exit 2; }
done
command -v perf >/dev/null || { echo "capture_cpu.sh: perf is not installed" >&2; exit 2; }

start_audio_server "$kind"

# The voice app and the microphone's sound, as in the integration tests.
voice_name=quom-cpu-voice-$$
cp "$build/tone_app" "$work/$voice_name"
cp "$build/tone_app" "$work/micfeeder"
"$work/$voice_name" 500 & voice_pid=$!; keep_pid "$voice_pid"
"$work/micfeeder" 2400 --sink "$QUOM_TEST_MIC_FEED" & keep_pid "$!"

voice_input=$(wait_for_stream "$voice_pid") || { echo "capture_cpu.sh: the voice app does not play" >&2; exit 1; }

# task-clock milliseconds from a perf stat CSV file.
task_ms() { awk -F, '/task-clock/ { sum += $1 } END { printf "%.1f", sum }' "$1"; }

format=(--format=float32le --rate=48000 --channels=2 --latency-msec=20)
ours=()
theirs=()
for run in $(seq 1 "$runs"); do
    echo "run $run: the engine for $seconds s on $kind ..."
    started=$(date +%s%N)
    perf stat -x, -e task-clock -o "$work/engine.csv" -- \
        "$build/capture_wakeups_driver" "$voice_name" "$QUOM_TEST_MIC" "$seconds" >"$work/engine.out" || true
    span=$(awk -v ns="$(($(date +%s%N) - started))" 'BEGIN { printf "%.3f", ns / 1e9 }')
    ours+=("$(task_ms "$work/engine.csv")")
    echo "run $run: two parec for $span s ..."
    perf stat -x, -e task-clock -o "$work/parec-voice.csv" -- \
        timeout "$span" parec "${format[@]}" --monitor-stream="$voice_input" >/dev/null &
    first=$!
    perf stat -x, -e task-clock -o "$work/parec-mic.csv" -- \
        timeout "$span" parec "${format[@]}" -d "$QUOM_TEST_MIC" >/dev/null || true
    wait "$first" || true
    theirs+=("$(awk -v a="$(task_ms "$work/parec-voice.csv")" -v b="$(task_ms "$work/parec-mic.csv")" \
        'BEGIN { printf "%.1f", a + b }')")
    echo "run $run: engine ${ours[-1]} ms, parec x2 ${theirs[-1]} ms"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
engine=$(median "${ours[@]}")
parec=$(median "${theirs[@]}")
awk -v ours="$engine" -v base="$parec" -v kind="$kind" -v s="$seconds" 'BEGIN {
    printf "%s, %d s: engine %.1f ms task-clock, parec x2 %.1f ms (medians); ratio engine/parec: %.2f (goal <= 1.0: %s)\n",
        kind, s, ours, base, ours / base, ours / base <= 1.0 ? "ok" : "OVER"
}'
