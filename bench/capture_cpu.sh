#!/usr/bin/env bash
# CPU cost of recording both tracks through the PulseAudio backend, against parec
# recording the same two streams at the same time with 20 ms fragments.
#
#   bench/capture_cpu.sh [BUILD_DIR] [SECONDS] [pulseaudio|pipewire]
#
# Needs capture_cpu_driver and tone_app built in BUILD_DIR (default ./build), 60 s and
# PulseAudio by default. Starts its own throw-away audio server and stops it afterwards.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
kind=${3:-pulseaudio}
server_script=$here/../tests/integration/audio_server.sh
for tool in capture_cpu_driver tone_app; do
    [[ -x $build/$tool ]] || { echo "capture_cpu.sh: $build/$tool is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quom-bench.XXXXXX")
state=$work/server
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$server_script" stop "$state" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$server_script" start "$kind" "$state"
# shellcheck disable=SC1091
source "$state/env"

# The voice app and the microphone's sound, as in the integration tests.
cp "$build/tone_app" "$work/Discord"
cp "$build/tone_app" "$work/micfeeder"
"$work/Discord" 500 & voice_pid=$!; pids+=("$voice_pid")
"$work/micfeeder" 2400 --sink "$QUOM_TEST_MIC_FEED" & pids+=("$!")

voice_input=""
for _ in $(seq 1 100); do
    voice_input=$(pactl list sink-inputs | awk -v pid="$voice_pid" '
        /^Sink Input #/ { index_now = substr($3, 2) }
        /application.process.id = / { gsub(/"/, "", $3); if ($3 == pid) print index_now }')
    [[ -n $voice_input ]] && break
    sleep 0.1
done
[[ -n $voice_input ]] || { echo "capture_cpu.sh: the voice app does not play" >&2; exit 1; }

cpu_of() {   # utime + stime of a running process, in clock ticks
    local stat fields
    stat=$(cat "/proc/$1/stat")
    read -r -a fields <<<"${stat##*) }"
    echo $((fields[11] + fields[12]))
}

format=(--format=float32le --rate=48000 --channels=2 --latency-msec=20)
parec "${format[@]}" --monitor-stream="$voice_input" >/dev/null & parec_voice=$!; pids+=("$parec_voice")
parec "${format[@]}" -d "$QUOM_TEST_MIC" >/dev/null & parec_mic=$!; pids+=("$parec_mic")

echo "Recording both tracks for $seconds s on $kind ..."
driver_output=$("$build/capture_cpu_driver" "$seconds" "$voice_pid" "$QUOM_TEST_MIC")
ticks=$(($(cpu_of "$parec_voice") + $(cpu_of "$parec_mic")))
baseline=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }')
ours=$(sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p' <<<"$driver_output")

echo "backend:  $driver_output"
echo "parec x2: cpu_seconds=$baseline"
awk -v ours="$ours" -v base="$baseline" 'BEGIN {
    if (base > 0) printf "ratio backend/parec: %.2f\n", ours / base
    else print "ratio backend/parec: parec used less than one clock tick"
}'
