#!/usr/bin/env bash
# Runs the desktop tests against a private X server (Xvfb) and a private D-Bus session
# bus, both started here and ended on exit. Works as root on a headless machine.
#
#   run.sh TEST_EXECUTABLE...
#
# Needs Xvfb, dbus-daemon, xdotool, xclip and setxkbmap.
set -euo pipefail

[[ $# -gt 0 ]] || { echo "usage: run.sh TEST_EXECUTABLE..." >&2; exit 2; }

state=$(mktemp -d "${TMPDIR:-/tmp}/quom-desktop-tests.XXXXXX")
xvfb_pid=""
bus_pid=""
# shellcheck disable=SC2317 # ShellCheck 0.9 does not see that the EXIT trap below calls it.
cleanup() {
    if [[ -n $bus_pid ]]; then kill "$bus_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$state"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to fd 3 once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
    [[ -s $state/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$state/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
[[ -s $state/display ]] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$state/display")"
export DISPLAY

# A bus that starts no services, so no real file manager or tray host can answer.
mkdir -p "$state/bus"
cat >"$state/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$state/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$state/bus.conf" --fork --print-address=3 --print-pid=4 \
    3>"$state/bus.address" 4>"$state/bus.pid"
bus_pid=$(head -n1 "$state/bus.pid")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$state/bus.address")
export DBUS_SESSION_BUS_ADDRESS

# Nothing of the machine's own desktop leaks in.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
export XDG_RUNTIME_DIR=$state/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME=$state/home
mkdir -p "$HOME"
export NO_AT_BRIDGE=1
# The server may turn a client away for a moment right after it starts.
for _ in $(seq 1 50); do
    setxkbmap us 2>/dev/null && break
    sleep 0.05
done

failed=0
for test in "$@"; do
    echo "== $(basename "$test")"
    "$test" || failed=1
done
exit $failed
