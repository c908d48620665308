#!/usr/bin/env bash
# Whether the clip tracks are faithful copies of what the audio server delivered: while
# the engine records the stand-in voice app and the microphone, parec records the same two
# (the app's stream through --monitor-stream, the microphone source with -d), and every
# track of every clip is laid against parec's recording (track_compare_driver).
#
#   bench/capture_continuity.sh [BUILD_DIR] [pulseaudio|pipewire|both] [CLIPS] [SECONDS] [VARIANTS]
#
# Needs capture_clip_driver, tone_app and track_compare_driver built in BUILD_DIR (default
# ./build); PulseAudio, 5 clips of 30 s and every variant by default. VARIANTS is a comma
# list of:
#   idle        nothing else runs
#   hogs        two processes spinning on the CPU all the while
#   stop-cont   the voice app is stopped (SIGSTOP) for a second and continued three times
#               during each clip, so its stream runs dry and resumes
# Each variant of each server starts its own throw-away audio server and stops it
# afterwards, and one engine takes CLIPS clips of SECONDS one after the other.
#
# Printed per clip and track (the left channel): the jumps (+frames inserted, -frames cut,
# @ the track frame, (Nz) when N of the inserted frames are zeros) and holes (frames of
# zeros where parec has sound, @ the track frame) against parec, and the frames found
# nowhere in parec's recording; then a line per variant. Audio that the server itself lost
# is missing from parec's recording the same way and cancels out, so the goal, 0 jumps and
# 0 holes in every track of every variant, excuses exactly the losses parec shows too;
# exits 3 when a track misses it.
#
# Both players play phase-continuous sines at 441 Hz (the voice app) and 1323 Hz (the
# microphone): they repeat exactly only every 16000 frames and nowhere else come near
# themselves, which the comparison needs to tell a shift from the sine's own period. A
# shift of more than 8000 frames (a stopped app's silence moved in time) is known only up
# to a multiple of 16000.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/with_audio_server.sh
source "$here/with_audio_server.sh"
build=$(cd "${1:-build}" && pwd)
kinds=${2:-pulseaudio}
clips=${3:-5}
seconds=${4:-30}
variants=${5:-idle,hogs,stop-cont}
for tool in capture_clip_driver tone_app track_compare_driver; do
    [[ -x $build/$tool ]] || { echo "capture_continuity.sh: $build/$tool is not built" >&2; exit 2; }
done
case $kinds in
    pulseaudio | pipewire) ;;
    both) kinds="pulseaudio pipewire" ;;
    *) echo "capture_continuity.sh: unknown server '$kinds'" >&2; exit 2 ;;
esac
IFS=, read -r -a variant_list <<<"$variants"
for variant in "${variant_list[@]}"; do
    case $variant in
        idle | hogs) ;;
        stop-cont) ((seconds >= 5)) || { echo "capture_continuity.sh: stop-cont needs clips of 5 s or more" >&2; exit 2; } ;;
        *) echo "capture_continuity.sh: unknown variant '$variant'" >&2; exit 2 ;;
    esac
done

voice_hz=441
mic_hz=1323
amplitude=0.5
stops=3             # stop-cont: how often the voice app is stopped during a clip
stopped_seconds=1
warm_seconds=3      # the engine records this much more than a clip before the first one
reference=(--format=float32le --rate=48000 --channels=2 --file-format=wav --latency-msec=100)

# The value of KEY=VALUE in a line of text.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2" | head -1; }

# Waits until FILE has a line matching PATTERN; false after SECONDS.
wait_for_line() {
    local file=$1 pattern=$2 limit=$3
    for _ in $(seq 1 $((limit * 20))); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# One clip's worth of time, with the variant's disturbance.
clip_span() {
    local variant=$1 voice_pid=$2 gap
    if [[ $variant != stop-cont ]]; then
        sleep "$seconds"
        return
    fi
    gap=$(awk -v s="$seconds" -v n="$stops" -v d="$stopped_seconds" 'BEGIN { printf "%.2f", (s - n * d) / (n + 1) }')
    for _ in $(seq 1 "$stops"); do
        sleep "$gap"
        kill -STOP "$voice_pid"
        sleep "$stopped_seconds"
        kill -CONT "$voice_pid"
    done
    sleep "$gap"
}

# "jumps 1 (+120@4800(120z)) holes 0 (-) unmatched 120 of 480000 frames" (with how many
# frames were not compared when parec's recording does not cover the track) from a driver
# line; the driver's line as it is when it found the track nowhere. (Where in parec's
# recording the clip starts is left out: the sine repeats every 16000 frames, so that
# place is only known up to a multiple of them.)
summary() {
    local line=$1 text
    [[ $(field offset "$line") == none ]] && { echo "found nowhere in parec's recording ($line)"; return; }
    text="jumps $(field jumps "$line") ($(field jump_list "$line")) holes $(field holes "$line")"
    text+=" ($(field hole_list "$line")) unmatched $(field unmatched "$line") of $(field frames "$line") frames"
    [[ $(field outside "$line") == 0 ]] || text+=", $(field outside "$line") of them outside parec's recording"
    echo "$text"
}

# Runs one variant on a fresh server of KIND and prints a line per clip and track, then
# "result KIND VARIANT TRACKS_MISSED TRACKS JUMPS HOLES" for the caller.
run_variant() {
    local kind=$1 variant=$2
    start_audio_server "$kind" >/dev/null

    # A name no other process on the machine has: the engine picks its app by name.
    local voice_name=quom-continuity-voice-$$
    cp "$build/tone_app" "$work/$voice_name"
    cp "$build/tone_app" "$work/micfeeder"
    "$work/$voice_name" "$voice_hz" --amplitude "$amplitude" >"$work/voice-app.log" 2>&1 &
    local voice_pid=$!
    keep_pid "$voice_pid"
    "$work/micfeeder" "$mic_hz" --amplitude "$amplitude" --sink "$QUOM_TEST_MIC_FEED" >"$work/micfeeder.log" 2>&1 &
    keep_pid "$!"
    local voice_input
    voice_input=$(wait_for_stream "$voice_pid") || { echo "capture_continuity.sh: the voice app does not play" >&2; return 1; }
    if [[ $variant == hogs ]]; then
        for _ in 1 2; do
            sh -c 'while :; do :; done' &
            keep_pid "$!"
        done
    fi

    # parec first, so that its recordings hold everything the clips can.
    parec "${reference[@]}" --monitor-stream="$voice_input" "$work/voice-reference.wav" 2>"$work/parec-voice.err" &
    local parec_voice=$!
    keep_pid "$parec_voice"
    parec "${reference[@]}" -d "$QUOM_TEST_MIC" "$work/mic-reference.wav" 2>"$work/parec-mic.err" &
    local parec_mic=$!
    keep_pid "$parec_mic"

    local out=$work/engine.out control=$work/control
    mkfifo "$control"
    "$build/capture_clip_driver" "$voice_name" "$QUOM_TEST_MIC" "$seconds" "$work/clips" <"$control" >"$out" 2>"$work/engine.err" &
    local engine_pid=$!
    keep_pid "$engine_pid"
    exec 3>"$control"
    if ! wait_for_line "$out" '^live' 20; then
        echo "$kind $variant: the engine did not go live: $(cat "$work/engine.err")" >&2
        return 1
    fi
    sleep "$warm_seconds"
    local clip result
    local dirs=()
    for clip in $(seq 1 "$clips"); do
        clip_span "$variant" "$voice_pid"
        echo clip >&3
        result=""
        for _ in $(seq 1 200); do
            result=$(grep '^clip_dir=' "$out" | sed -n "${clip}p")
            [[ -n $result ]] && break
            sleep 0.05
        done
        [[ -n $result ]] || { echo "$kind $variant: clip $clip was not written: $(cat "$work/engine.err")" >&2; return 1; }
        dirs+=("$(field clip_dir "$result")")
    done
    sleep 2  # parec's last fragments reach its file
    exec 3>&-
    wait "$engine_pid" || { echo "$kind $variant: the engine failed: $(cat "$work/engine.err")" >&2; return 1; }
    # What the engine itself said of each track: losses it filled, clocks it steered.
    grep '^quom: .* track:' "$work/engine.err" | sed "s/^quom: /$kind $variant engine: /" || true
    # Interrupted, parec writes the sizes into its file's header.
    kill -INT "$parec_voice" "$parec_mic"
    wait "$parec_voice" "$parec_mic" || true

    local track line missed=0 tracks=0 jumps=0 holes=0
    for clip in $(seq 1 "$clips"); do
        for track in voice mic; do
            line=$("$build/track_compare_driver" "$work/$track-reference.wav" "${dirs[clip - 1]}/$track.wav") || {
                echo "$kind $variant: clip $clip $track could not be compared" >&2
                return 1
            }
            echo "$kind $variant clip $clip $track: $(summary "$line")"
            tracks=$((tracks + 1))
            if [[ $(field offset "$line") == none ]]; then
                missed=$((missed + 1))
                continue
            fi
            jumps=$((jumps + $(field jumps "$line")))
            holes=$((holes + $(field holes "$line")))
            [[ $(field jumps "$line") == 0 && $(field holes "$line") == 0 ]] || missed=$((missed + 1))
        done
    done
    echo "result $kind $variant $missed $tracks $jumps $holes"
}

echo "Recording $clips clips of $seconds s beside parec on $kinds (${variant_list[*]}) ..."
results=()
for kind in $kinds; do
    for variant in "${variant_list[@]}"; do
        # A subshell per variant: its server, players and files go when it ends.
        log=$(mktemp "${TMPDIR:-/tmp}/quom-continuity.XXXXXX")
        (run_variant "$kind" "$variant") | tee "$log" | grep -v '^result ' || true
        line=$(grep '^result ' "$log" || true)
        rm -f "$log"
        [[ -n $line ]] || { echo "$kind ($variant): the run failed" >&2; exit 1; }
        results+=("${line#result }")
    done
done

missed=0
for line in "${results[@]}"; do
    read -r kind variant tracks_missed tracks jumps holes <<<"$line"
    verdict=ok
    ((tracks_missed == 0)) || { verdict=MISSED; missed=$((missed + 1)); }
    echo "$kind ($variant): $jumps jumps, $holes holes in $tracks tracks ($clips clips of $seconds s);" \
        "goal 0 jumps and 0 holes in every track: $verdict"
done
((missed == 0)) || exit 3
