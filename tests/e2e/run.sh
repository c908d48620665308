#!/usr/bin/env bash
# End-to-end tests of the real program on a machine without a desktop: starts its own X
# server, D-Bus bus, PulseAudio daemon and talking voice app, then runs the node
# tests against build/quom (or the binary given) and WebKitWebDriver.
#
#   tests/e2e/run.sh [BINARY] [TEST_FILE...]
#
# Prints FIGURE lines (cold start, CPU share) for the record. Exit 77 when a tool it
# needs is missing, so CTest reports the test as skipped rather than failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/quom}")
shift || true

missing=()
for tool in gdbus Xvfb dbus-daemon pulseaudio pactl paplay espeak-ng xdotool xwininfo xdpyinfo xprop xmessage openbox xclip gnome-keyring-daemon node WebKitWebDriver; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "e2e: skipped, missing: ${missing[*]} (scripts/setup installs them)" >&2
    exit 77
fi
[[ -x $binary ]] || { echo "e2e: no program at $binary (build it first)" >&2; exit 1; }

# shellcheck source=sandbox.sh
source "$here/sandbox.sh"
state=$(mktemp -d "${TMPDIR:-/tmp}/quom-e2e.XXXXXX")
# shellcheck disable=SC2317 # ShellCheck 0.9 does not see that the EXIT trap below calls it.
cleanup() {
    sandbox_stop
    rm -rf "$state"
}
trap cleanup EXIT
sandbox_start "$state"
sandbox_start_voices
echo "e2e: X display $DISPLAY, files in $state"

tests=("$@")
((${#tests[@]})) || tests=("$here/command_line.test.mjs" "$here/pages.test.mjs" "$here/hotkeys.test.mjs" "$here/tray.test.mjs"
    "$here/ui_live.test.mjs" "$here/ui_library.test.mjs" "$here/ui_settings.test.mjs" "$here/ui_toast.test.mjs"
    "$here/ui_editor.test.mjs" "$here/ui_screenshots.test.mjs" "$here/robustness.test.mjs" "$here/focus.test.mjs" "$here/wayland.test.mjs"
    "$here/ui_cloud.test.mjs" "$here/ui_discord.test.mjs" "$here/ui_no_desktop_help.test.mjs" "$here/keyring.test.mjs" "$here/ui_first_use.test.mjs")
# One file at a time: every file starts and ends its own instance, and only one may run.
# Each file's report is kept, and the failures are repeated at the end, where a log that
# is cut in the middle still shows them. A file that fails is run once more on its own: a
# second failure fails the run; a pass is reported with the first failure, never hidden.
failed=0
failures=()
for file in "${tests[@]}"; do
    report="$state/report.$(basename "$file").tap"
    if QUOM_BINARY=$binary node --test "$file" 2>&1 | tee "$report"; then
        continue
    fi
    echo "e2e: $(basename "$file") failed; running it once more"
    if QUOM_BINARY=$binary node --test "$file" 2>&1 | tee "$report.again"; then
        failures+=("$report:failed once, then passed")
    else
        failed=1
        failures+=("$report:FAILED twice" "$report.again:FAILED twice")
    fi
done
for entry in "${failures[@]}"; do
    report=${entry%%:*}
    echo "e2e: ${entry#*:}: $(basename "$report" | sed -e 's/^report\.//' -e 's/\.tap.*$//'):"
    # Every "not ok" line with the details block that follows it.
    awk '/^ *not ok /{show=1} show{print} show && /^ *\.\.\.$/{show=0}' "$report"
done
exit $failed
