#!/usr/bin/env bash
# Resident memory of the running program: at start with an empty clips folder against
# one holding 100 clips of 30 s (with a crash's leftovers and a large export beside
# them), and its growth over a run with a talking voice app and a clip every 10 s.
#
#   bench/memory.sh [BINARY] [RUN_SECONDS]
#
# Uses the end-to-end sandbox (X server, D-Bus, PulseAudio, voices); 300 s by default.
# Resident memory is the program's own plus its web processes'.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
binary=$(realpath "${1:-$here/../build/quom}")
run_seconds=${2:-300}

# shellcheck disable=SC1091
source "$here/../tests/e2e/sandbox.sh"
state=$(mktemp -d "${TMPDIR:-/tmp}/quom-memory.XXXXXX")
app_pid=""
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    sandbox_stop
    rm -rf "$state"
}
trap cleanup EXIT
sandbox_start "$state"
sandbox_start_voices
clips=$XDG_MUSIC_DIR/QUOM

# Kilobytes resident in a process and all its descendants.
resident_kb() {
    local total=0 pid kb
    for pid in $1 $(pgrep -P "$1" || true) $(for child in $(pgrep -P "$1" || true); do pgrep -P "$child" || true; done); do
        kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
        total=$((total + ${kb:-0}))
    done
    echo "$total"
}

own_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

start_app() {
    "$binary" --hidden >"$state/app.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 1 300); do
        (($("$binary" invoke get_state 2>/dev/null | grep -o '"status":"live"' | wc -l) == 2)) && break
        sleep 0.1
    done
    sleep 10   # the pages have loaded and listed the library
}

stop_app() {
    "$binary" quit >/dev/null 2>&1 || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

# 1. Start with nothing in the clips folder.
start_app
empty_own=$(own_kb "$app_pid"); empty_all=$(resident_kb "$app_pid")
# 2. 100 clips of 30 s, leftovers of crashes and a 200 MB export.
"$binary" clip 30 >/dev/null
first=$(find "$clips" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | head -n1)
stop_app
for i in $(seq 1 99); do
    copy=$clips/c$((1000000 + i))
    mkdir "$copy"
    cp "$clips/$first/voice.wav" "$clips/$first/mic.wav" "$copy/"
    sed "s/\"$first\"/\"c$((1000000 + i))\"/" "$clips/$first/clip.json" >"$copy/clip.json"
done
mkdir -p "$clips/c999/" "$clips/$first/exports"
cp "$clips/$first/voice.wav" "$clips/c999/voice.wav"
head -c 200000000 /dev/zero >"$clips/$first/exports/long.wav"
start_app
full_own=$(own_kb "$app_pid"); full_all=$(resident_kb "$app_pid")
echo "FIGURE start resident, program alone: ${empty_own} kB empty, ${full_own} kB with 100 clips; ratio $(awk -v a="$full_own" -v b="$empty_own" 'BEGIN { printf "%.3f", a / b }')"
echo "FIGURE start resident, with web processes: ${empty_all} kB empty, ${full_all} kB with 100 clips; ratio $(awk -v a="$full_all" -v b="$empty_all" 'BEGIN { printf "%.3f", a / b }')"

# 3. A clip every 10 s; growth measured from the end of the first minute.
after_minute=""
for ((elapsed = 0; elapsed < run_seconds; elapsed += 10)); do
    "$binary" clip >/dev/null || echo "memory.sh: a clip failed" >&2
    sleep 10
    ((elapsed + 10 == 60)) && after_minute=$(own_kb "$app_pid")
done
end=$(own_kb "$app_pid")
echo "FIGURE program resident after 1 min ${after_minute} kB, after ${run_seconds} s ${end} kB; growth $(((end - after_minute) / 1024)) MB"
stop_app
