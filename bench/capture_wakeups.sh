#!/usr/bin/env bash
# How often the capture threads wake up while recording sounds nothing: the voice app and
# the microphone's feed play silence (or, with "stopped", their processes are frozen so
# their streams run dry), and the engine records both for SECONDS.
#
#   bench/capture_wakeups.sh [BUILD_DIR] [pulseaudio|pipewire] [SECONDS] [silence|stopped]
#
# Needs capture_wakeups_driver and tone_app built in BUILD_DIR (default ./build); PulseAudio,
# 20 s and silence by default. Starts its own throw-away audio server and stops it
# afterwards. Prints the voluntary context switches (wake-ups) of capture-voice and
# capture-mic per second, and the involuntary ones (preemption by other load) apart; the
# goal is at most 50 wake-ups per second per source, one per 20 ms. Exits 3 when over it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/with_audio_server.sh
source "$here/with_audio_server.sh"
build=$(cd "${1:-build}" && pwd)
kind=${2:-pulseaudio}
seconds=${3:-20}
idle=${4:-silence}
for tool in capture_wakeups_driver tone_app; do
    [[ -x $build/$tool ]] || { echo "capture_wakeups.sh: $build/$tool is not built" >&2; exit 2; }
done
[[ $idle == silence || $idle == stopped ]] || { echo "capture_wakeups.sh: unknown idle mode '$idle'" >&2; exit 2; }

start_audio_server "$kind"

# A name no other process on the machine has: the engine picks its app by name.
voice_name=quom-wake-voice-$$
cp "$build/tone_app" "$work/$voice_name"
cp "$build/tone_app" "$work/micfeeder"
"$work/$voice_name" 500 --amplitude 0 & voice_pid=$!; keep_pid "$voice_pid"
"$work/micfeeder" 2400 --amplitude 0 --sink "$QUOM_TEST_MIC_FEED" & mic_pid=$!; keep_pid "$mic_pid"

wait_for_stream "$voice_pid" >/dev/null || { echo "capture_wakeups.sh: the voice app does not play" >&2; exit 1; }

if [[ $idle == stopped ]]; then
    # Like a paused app: its stream stays but no audio comes.
    kill -STOP "$voice_pid" "$mic_pid"
fi

echo "Recording silence ($idle apps) for $seconds s on $kind ..."
status=0
"$build/capture_wakeups_driver" "$voice_name" "$QUOM_TEST_MIC" "$seconds" || status=$?
exit "$status"
