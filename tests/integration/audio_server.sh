#!/usr/bin/env bash
# A throw-away audio server for the integration tests, with null devices only.
#
#   audio_server.sh start pulseaudio|pipewire STATE_DIR   start one; write STATE_DIR/env
#   audio_server.sh kill STATE_DIR                        end the server abruptly (a crash)
#   audio_server.sh restart STATE_DIR                     start the same kind again after kill
#   audio_server.sh stop STATE_DIR                        end everything and remove STATE_DIR
#
# STATE_DIR/env exports PULSE_SERVER, XDG_RUNTIME_DIR and the test device names:
#   QUOM_TEST_SPEAKERS    the default output ("QUOM test speakers")
#   QUOM_TEST_HEADPHONES  a second output ("QUOM test headphones")
#   QUOM_TEST_MIC_FEED    an output whose sound the test microphone picks up
#   QUOM_TEST_MIC         the default source, a microphone fed by QUOM_TEST_MIC_FEED
# Works as root on a headless machine; touches nothing outside STATE_DIR.
set -euo pipefail

speakers=quom_speakers
headphones=quom_headphones
mic_feed=quom_mic_feed
mic=quom_mic

die() { echo "audio_server.sh: $*" >&2; exit 1; }

state_env() {
    local state=$1
    export XDG_RUNTIME_DIR=$state/runtime
    export HOME=$state/home
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    if [[ -f $state/dbus.address ]]; then
        DBUS_SESSION_BUS_ADDRESS=$(cat "$state/dbus.address")
        export DBUS_SESSION_BUS_ADDRESS
    fi
}

wait_until_ready() {
    for _ in $(seq 1 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Starts a background process and records its pid under STATE_DIR/pids.
spawn() {
    local state=$1 name=$2
    shift 2
    "$@" >"$state/logs/$name.log" 2>&1 &
    echo $! >"$state/pids/$name"
}

start_pulseaudio() {
    local state=$1
    # A killed daemon's pid file (its process perhaps not yet reaped) would stop the next one.
    rm -f "$XDG_RUNTIME_DIR/pulse/pid"
    pulseaudio --daemonize=yes -n --exit-idle-time=-1 --use-pid-file=yes \
        --log-target="file:$state/logs/pulseaudio.log" \
        -L "module-native-protocol-unix auth-anonymous=1" >/dev/null 2>&1 \
        || die "pulseaudio did not start (see $state/logs/pulseaudio.log)"
    wait_until_ready || die "pulseaudio does not answer"
    cp "$XDG_RUNTIME_DIR/pulse/pid" "$state/pids/pulseaudio"
}

start_pipewire() {
    local state=$1
    if [[ ! -f $state/dbus.address ]]; then
        dbus-daemon --session --fork --print-address=3 --print-pid=4 \
            3>"$state/dbus.address" 4>"$state/dbus.pid" || die "dbus-daemon did not start"
        state_env "$state"
    fi
    # Sockets and locks a killed server left behind would make the next one look ready.
    rm -rf "$XDG_RUNTIME_DIR"/pipewire-0 "$XDG_RUNTIME_DIR"/pipewire-0.lock "$XDG_RUNTIME_DIR"/pulse
    # Streams go where their app asks or to the default output, never where an earlier
    # test moved a stream of the same name.
    mkdir -p "$HOME/.config/wireplumber/main.lua.d"
    echo 'stream_defaults.enabled = false' >"$HOME/.config/wireplumber/main.lua.d/51-quom-tests.lua"
    spawn "$state" pipewire pipewire
    for _ in $(seq 1 50); do
        [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break
        sleep 0.1
    done
    spawn "$state" wireplumber wireplumber
    spawn "$state" pipewire-pulse pipewire-pulse
    wait_until_ready || die "pipewire-pulse does not answer"
}

is_default() {
    [[ $(pactl "$1") == "$2" ]]
}

# Runs a command until it succeeds, for a few seconds: a busy machine starts WirePlumber
# late, and until it runs PipeWire refuses some requests ("Not supported").
retry() {
    for _ in $(seq 1 50); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    "$@" >/dev/null
}

add_devices() {
    local format=(format=float32le rate=48000 channels=2)
    retry pactl load-module module-null-sink sink_name=$speakers "${format[@]}" \
        "sink_properties='device.description=\"QUOM test speakers\"'"
    retry pactl load-module module-null-sink sink_name=$headphones "${format[@]}" \
        "sink_properties='device.description=\"QUOM test headphones\"'"
    retry pactl load-module module-null-sink sink_name=$mic_feed "${format[@]}" \
        "sink_properties='device.description=\"QUOM test microphone feed\"'"
    # A remapped monitor is a source that is not a monitor: a microphone to the clients.
    retry pactl load-module module-remap-source source_name=$mic master=$mic_feed.monitor \
        "source_properties='device.description=\"QUOM test microphone\"'"
    retry pactl set-default-sink $speakers
    retry pactl set-default-source $mic
    retry is_default get-default-sink $speakers
    retry is_default get-default-source $mic
    # An idle null output renders seconds ahead; a low-latency reader on each keeps new
    # streams audible at once.
    local state=$1 source
    for source in $speakers.monitor $headphones.monitor $mic_feed.monitor $mic; do
        parec --latency-msec=20 -d "$source" --raw >/dev/null 2>"$state/logs/warm-$source.log" &
        echo $! >"$state/pids/warm-$source"
    done
}

write_env() {
    local state=$1
    {
        echo "export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'"
        echo "export PULSE_SERVER='$PULSE_SERVER'"
        [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] && echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
        echo "export QUOM_TEST_SPEAKERS=$speakers"
        echo "export QUOM_TEST_HEADPHONES=$headphones"
        echo "export QUOM_TEST_MIC_FEED=$mic_feed"
        echo "export QUOM_TEST_MIC=$mic"
        echo "export QUOM_AUDIO_SERVER_KIND=$(cat "$state/kind")"
    } >"$state/env"
}

start_kind() {
    local state=$1
    state_env "$state"
    case $(cat "$state/kind") in
        pulseaudio) start_pulseaudio "$state" ;;
        pipewire) start_pipewire "$state" ;;
    esac
    add_devices "$state"
    write_env "$state"
}

# True while the process runs; an ended one that nobody reaped yet counts as gone.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ ${stat##*) } != Z* ]]
}

# Ends every recorded process except the message bus; -9 when asked to crash.
end_processes() {
    local state=$1 signal=$2 pidfile pid
    for pidfile in "$state"/pids/*; do
        [[ -f $pidfile ]] || continue
        pid=$(cat "$pidfile")
        kill "-$signal" "$pid" 2>/dev/null || true
    done
    for pidfile in "$state"/pids/*; do
        [[ -f $pidfile ]] || continue
        pid=$(cat "$pidfile")
        for _ in $(seq 1 50); do
            alive "$pid" || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$pidfile"
    done
}

command=${1:-}
case $command in
    start)
        kind=${2:-}
        state=${3:-}
        [[ $kind == pulseaudio || $kind == pipewire ]] || die "unknown server kind '$kind'"
        [[ -n $state ]] || die "no state folder given"
        mkdir -p "$state/runtime" "$state/home" "$state/logs" "$state/pids"
        chmod 700 "$state/runtime" "$state/home"
        echo "$kind" >"$state/kind"
        start_kind "$state"
        ;;
    kill)
        state=${2:?no state folder given}
        state_env "$state"
        end_processes "$state" KILL
        ;;
    restart)
        state=${2:?no state folder given}
        start_kind "$state"
        ;;
    stop)
        state=${2:?no state folder given}
        [[ -d $state ]] || exit 0
        state_env "$state"
        end_processes "$state" TERM
        if [[ -f $state/dbus.pid ]]; then
            kill "$(cat "$state/dbus.pid")" 2>/dev/null || true
        fi
        rm -rf "$state"
        ;;
    *)
        die "usage: audio_server.sh start pulseaudio|pipewire STATE_DIR | kill|restart|stop STATE_DIR"
        ;;
esac
