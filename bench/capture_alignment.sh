#!/usr/bin/env bash
# How far apart the voice and mic tracks of a clip are: the stand-in voice app plays a
# click on the microphone's feed, a clip is taken a second later, and the click's place in
# voice.wav and in mic.wav is compared.
#
#   bench/capture_alignment.sh [BUILD_DIR] [pulseaudio|pipewire] [ROUNDS] [VARIANT] [CLICKS]
#
# Needs capture_clip_driver, capture_paths_driver, click_player_driver and
# track_onset_driver built in BUILD_DIR (default ./build); PulseAudio, 5 rounds,
# the plain variant and 3 clicks by default. Starts its own throw-away audio server and
# stops it afterwards. Each round starts the engine afresh and clicks CLICKS times, a clip
# after each. The goal is at most 1 ms between the tracks; exits 3 when a click is further
# apart (except in the informational remap variant).
#
# The microphone is the feed's own output (its monitor), so the voice track records the
# app's stream and the mic track the output it plays on: the same samples, a true offset
# of 0 on both servers. Variants:
#   plain          as above
#   quantum-N      PipeWire only: the graph's cycle forced to N frames (256, 512, 1024)
#   hogs           two processes spinning on the CPU all the while
#   stop-cont      the voice app is stopped (SIGSTOP) for a second and continued before
#                  each round's clicks, so its stream pauses and resumes
#   remap          informational: the microphone is the remap source over the feed's
#                  monitor, a separately clocked device; its offset measures when a
#                  sample is rendered against when it is heard, not the alignment
# Printed per click: where each track holds the click compared with the instant (lag,
# positive when the track has it later than the wall clock says) and the offset mic minus
# voice (positive when the mic track has it later). Then, as a reference, the offset one
# thread sees when it drains both streams at the same moments, without the engine.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/with_audio_server.sh
source "$here/with_audio_server.sh"
build=$(cd "${1:-build}" && pwd)
kind=${2:-pulseaudio}
rounds=${3:-5}
variant=${4:-plain}
clicks=${5:-3}
for tool in capture_clip_driver capture_paths_driver click_player_driver track_onset_driver; do
    [[ -x $build/$tool ]] || { echo "capture_alignment.sh: $build/$tool is not built" >&2; exit 2; }
done
case $variant in
    plain | hogs | stop-cont | remap) ;;
    quantum-256 | quantum-512 | quantum-1024)
        [[ $kind == pipewire ]] || { echo "capture_alignment.sh: $variant needs pipewire" >&2; exit 2; } ;;
    *) echo "capture_alignment.sh: unknown variant '$variant'" >&2; exit 2 ;;
esac

goal_ms=1
clip_seconds=2        # the clip ends a second after its click and holds no earlier one
lead_ns=600000000     # the click sounds this long after it is asked for (a busy machine wakes the player late)
settle_seconds=2      # after both sources are live, before the click

start_audio_server "$kind"

if [[ $variant == quantum-* ]]; then
    pw-metadata -n settings 0 clock.force-quantum "${variant#quantum-}" >/dev/null
fi
if [[ $variant == hogs ]]; then
    for _ in 1 2; do
        sh -c 'while :; do :; done' & keep_pid "$!"
    done
fi
mic=$QUOM_TEST_MIC_FEED
[[ $variant == remap ]] && mic=$QUOM_TEST_MIC

# A name no other process on the machine has: the engine picks its app by name.
voice_name=quom-align-voice-$$
cp "$build/click_player_driver" "$work/$voice_name"
trigger=$work/trigger
"$work/$voice_name" "$trigger" --sink "$QUOM_TEST_MIC_FEED" >"$work/voice-player.log" 2>&1 &
voice_pid=$!; keep_pid "$voice_pid"
mic_log=$work/voice-player.log

wait_for_stream "$voice_pid" >/dev/null || { echo "capture_alignment.sh: the voice app does not play" >&2; exit 1; }

# The value of KEY=VALUE in a line of text.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2" | head -1; }

# Waits until FILE has a line matching PATTERN; false after SECONDS.
wait_for_line() {
    local file=$1 pattern=$2 seconds=$3
    for _ in $(seq 1 $((seconds * 20))); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# Clicks once at ROUND.CLICK, clips a second later and prints what the clip holds;
# prints the offset as its last line.
click_and_clip() {
    local round=$1 click=$2 out=$3
    local at result clip_dir cut voice mic voice_player mic_player voice_onset mic_onset
    at=$(($(date +%s%N) + lead_ns))
    echo "$at" >"$trigger.new"
    mv "$trigger.new" "$trigger"
    sleep 1.6
    echo clip >&3
    for _ in $(seq 1 200); do
        result=$(grep '^clip_dir=' "$out" | sed -n "${click}p")
        [[ -n $result ]] && break
        sleep 0.05
    done
    [[ -n $result ]] || { echo "round $round: no clip" >&2; return 1; }
    clip_dir=$(field clip_dir "$result")
    cut=$(field cut_ns "$result")
    voice=$("$build/track_onset_driver" "$clip_dir/voice.wav")
    mic=$("$build/track_onset_driver" "$clip_dir/mic.wav")
    voice_player=$(grep "at=$at " "$work/voice-player.log" || true)
    mic_player=$(grep "at=$at " "$mic_log" || true)
    if [[ -z $voice_player || -z $mic_player ]]; then
        echo "round $round: a player did not schedule the click:" >&2
        tail -n 3 "$work/voice-player.log" "$mic_log" >&2
        return 1
    fi
    voice_onset=$(field onset "$voice")
    mic_onset=$(field onset "$mic")
    if [[ $voice_onset == -1 || $mic_onset == -1 ]]; then
        echo "round $round: no click found (voice onset $voice_onset, mic onset $mic_onset)" >&2
        return 1
    fi
    awk -v frames="$(field frames "$voice")" -v von="$voice_onset" -v mon="$mic_onset" \
        -v cut="$cut" -v at="$at" -v vl="$(field latency_us "$voice_player")" -v ml="$(field latency_us "$mic_player")" \
        -v name="$round.$click" 'BEGIN {
            expected = (cut - at) / 1e6                 # ms from the click to the cut
            voice_lag = expected - (frames - von) / 48
            mic_lag = expected - (frames - mon) / 48
            offset = (mon - von) / 48
            printf "click %s: offset mic-voice %+6.2f ms   lag voice %+6.2f ms, mic %+6.2f ms   (player latency voice %.1f ms, mic %.1f ms)\n",
                name, offset, voice_lag, mic_lag, vl / 1000, ml / 1000
            printf "%.3f\n", offset
        }'
}

echo "Clicking into the voice app and the microphone at the same instant on $kind ($variant):"
echo "$rounds engine starts, $clicks clicks each ..."
offsets=()
over=0
for round in $(seq 1 "$rounds"); do
    out=$work/engine-$round.out
    control=$work/control-$round
    mkfifo "$control"
    "$build/capture_clip_driver" "$voice_name" "$mic" "$clip_seconds" "$work/clips" <"$control" >"$out" 2>"$work/engine-$round.err" &
    engine_pid=$!; keep_pid "$engine_pid"
    exec 3>"$control"
    if ! wait_for_line "$out" '^live' 20; then
        echo "round $round: the engine did not go live: $(cat "$work/engine-$round.err")" >&2
        exit 1
    fi
    sleep "$settle_seconds"
    if [[ $variant == stop-cont ]]; then
        kill -STOP "$voice_pid"
        sleep 1
        kill -CONT "$voice_pid"
        sleep "$settle_seconds"
    fi
    for click in $(seq 1 "$clicks"); do
        line=$(click_and_clip "$round" "$click" "$out") || exit 1
        head -1 <<<"$line"
        offset=$(tail -1 <<<"$line")
        offsets+=("$offset")
        if awk -v o="$offset" -v g="$goal_ms" 'BEGIN { exit !(o > g || o < -g) }'; then
            over=$((over + 1))
        fi
    done
    exec 3>&-
    wait "$engine_pid" || { echo "round $round: $(cat "$work/engine-$round.err")" >&2; exit 1; }
done

# The same clicks read by one thread from both streams at once: what the server's two
# paths alone put between the tracks.
echo "Reference without the engine: one thread reads both streams back to back ..."
paths_seconds=$((settle_seconds + 2 * clicks + 2))
out=$work/paths.out
"$build/capture_paths_driver" "$voice_name" "$mic" "$paths_seconds" >"$out" 2>"$work/paths.err" &
paths_pid=$!; keep_pid "$paths_pid"
wait_for_line "$out" '^live' 20 || { echo "the reference reader did not start: $(cat "$work/paths.err")" >&2; exit 1; }
sleep "$settle_seconds"
for _ in $(seq 1 "$clicks"); do
    echo "$(($(date +%s%N) + lead_ns))" >"$trigger.new"
    mv "$trigger.new" "$trigger"
    sleep 2
done
wait "$paths_pid" || echo "the reference reader failed: $(cat "$work/paths.err")" >&2
grep '^paths' "$out" || true

printf '%s\n' "${offsets[@]}" | awk -v g="$goal_ms" -v kind="$kind" -v variant="$variant" '
    { v = $1 + 0; a = v < 0 ? -v : v; if (NR == 1 || a > worst) worst = a; sum += v; n++ }
    END { printf "%s (%s): mean offset %+.2f ms, worst |offset| %.2f ms over %d clicks; goal <= %d ms: %s\n",
          kind, variant, sum / n, worst, n, g, variant == "remap" ? "informational" : (worst <= g ? "ok" : "OVER") }'
[[ $over -eq 0 || $variant == remap ]] || exit 3
