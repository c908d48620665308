#!/usr/bin/env bash
# What the main window costs while it listens, against Debian's volume control showing
# live input meters on the same display with the same streams.
#
#   bench/live_view_cpu.sh [BINARY] [SECONDS]
#
# Starts its own X server (with the openbox window manager, so focus moves as on a
# desktop), D-Bus bus, PulseAudio daemon and talking voice app, as the end-to-end tests
# do. Measures `pavucontrol --tab=4` first (the baseline), and two `parec` recording the
# speakers' monitor and the microphone as QUOM does (the baseline of the window closed
# to the tray), then QUOM (build/quom by default) with each case in turn; every figure
# is the CPU of the program and all its child processes (the web processes too), read
# from /proc over SECONDS (default 20), in % of one core, and printed with its ratio to
# its baseline and the goal.
# QUOM_BENCH_CASES=text runs only the cases whose name holds the text ("live").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
e2e=$here/../tests/e2e
binary=$(realpath "${1:-$here/../build/quom}")
seconds=${2:-20}

for tool in Xvfb dbus-daemon pulseaudio pactl paplay parec espeak-ng xdotool openbox pavucontrol node WebKitWebDriver; do
    command -v "$tool" >/dev/null || { echo "live_view_cpu.sh: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done
[[ -x $binary ]] || { echo "live_view_cpu.sh: no program at $binary (build it first)" >&2; exit 2; }

# shellcheck source=../tests/e2e/sandbox.sh
source "$e2e/sandbox.sh"
state=$(mktemp -d "${TMPDIR:-/tmp}/quom-bench.XXXXXX")
cleanup() {
    sandbox_stop
    rm -rf "$state"
}
trap cleanup EXIT
sandbox_start "$state"
sandbox_start_voices
sandbox_spawn openbox openbox --sm-disable
echo "live_view_cpu: X display $DISPLAY, $seconds s per case"
QUOM_BINARY=$binary QUOM_BENCH_SECONDS=$seconds QUOM_BENCH_CASES=${QUOM_BENCH_CASES:-} node "$here/live_view_cpu.mjs"
