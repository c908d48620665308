#!/usr/bin/env bash
# A throw-away desktop on a machine without one, for the end-to-end tests and the demo:
# an X server (Xvfb), a private D-Bus bus, a PulseAudio daemon with null devices, and
# voices that talk into it. Source this file, then:
#
#   sandbox_start DIR        everything under DIR; exports DISPLAY, DBUS_SESSION_BUS_ADDRESS,
#                            PULSE_SERVER, XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME,
#                            XDG_DATA_HOME, XDG_CACHE_HOME and XDG_MUSIC_DIR (DIR/music)
#   sandbox_start_voices     a fake voice app named "Discord" talking to the speakers
#                            (espeak-ng through a copy of paplay), and a second voice
#                            into the microphone
#   sandbox_stop             ends every process it started (call it from an EXIT trap)
#
# Works as root; touches nothing outside DIR except the X display it picks.

sandbox_pids=()
sandbox_dir=""

sandbox_log() { echo "sandbox: $*" >&2; }

# Runs a command in the background with its output in DIR/logs/NAME.log.
sandbox_spawn() {
    local name=$1
    shift
    "$@" >"$sandbox_dir/logs/$name.log" 2>&1 &
    sandbox_pids+=($!)
}

sandbox_start() {
    sandbox_dir=$1
    mkdir -p "$sandbox_dir"/{home,config,data,cache,music,logs,bin,voices}
    mkdir -p "$sandbox_dir/runtime"
    chmod 700 "$sandbox_dir/runtime"
    unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
    export HOME=$sandbox_dir/home
    export XDG_RUNTIME_DIR=$sandbox_dir/runtime
    export XDG_CONFIG_HOME=$sandbox_dir/config
    export XDG_DATA_HOME=$sandbox_dir/data
    export XDG_CACHE_HOME=$sandbox_dir/cache
    export XDG_MUSIC_DIR=$sandbox_dir/music

    # Xvfb picks a free display and writes its number once it accepts clients.
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$sandbox_dir/display" \
        >"$sandbox_dir/logs/xvfb.log" 2>&1 &
    sandbox_pids+=($!)
    for _ in $(seq 1 200); do
        [[ -s $sandbox_dir/display ]] && break
        sleep 0.05
    done
    [[ -s $sandbox_dir/display ]] || { sandbox_log "Xvfb did not start"; return 1; }
    DISPLAY=":$(head -n1 "$sandbox_dir/display")"
    export DISPLAY

    dbus-daemon --session --fork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
        --print-address=3 --print-pid=4 3>"$sandbox_dir/bus.address" 4>"$sandbox_dir/bus.pid" \
        || { sandbox_log "dbus-daemon did not start"; return 1; }
    sandbox_pids+=("$(head -n1 "$sandbox_dir/bus.pid")")
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$sandbox_dir/bus.address")
    export DBUS_SESSION_BUS_ADDRESS

    # PulseAudio with null devices only: "speakers" (the default output, where the voice
    # app plays), and a microphone fed through its own null output.
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    pulseaudio --daemonize=yes -n --exit-idle-time=-1 --use-pid-file=yes \
        --log-target="file:$sandbox_dir/logs/pulseaudio.log" \
        -L "module-native-protocol-unix auth-anonymous=1" >/dev/null 2>&1 \
        || { sandbox_log "pulseaudio did not start"; return 1; }
    for _ in $(seq 1 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pactl info >/dev/null 2>&1 || { sandbox_log "pulseaudio does not answer"; return 1; }
    sandbox_pids+=("$(cat "$XDG_RUNTIME_DIR/pulse/pid")")
    local format=(format=float32le rate=48000 channels=2)
    pactl load-module module-null-sink sink_name=quom_speakers "${format[@]}" \
        sink_properties=device.description=Speakers >/dev/null
    pactl load-module module-null-sink sink_name=quom_mic_feed "${format[@]}" \
        sink_properties=device.description=Microphone-feed >/dev/null
    pactl load-module module-remap-source master=quom_mic_feed.monitor source_name=quom_mic \
        source_properties=device.description=Microphone >/dev/null
    pactl set-default-sink quom_speakers
    pactl set-default-source quom_mic
}

sandbox_start_voices() {
    local voices=$sandbox_dir/voices
    espeak-ng -w "$voices/voice.wav" -s 150 \
        "Did you hear that? Clip it, clip it now. That was the best play of the night." \
        || { sandbox_log "espeak-ng failed"; return 1; }
    espeak-ng -v en+f3 -w "$voices/mic.wav" -s 160 \
        "I am the microphone. Testing, one, two, three. Can everyone hear me?" \
        || { sandbox_log "espeak-ng failed"; return 1; }
    # The voice app: a shell whose executable is named Discord, so its children's
    # playback streams belong to a process tree rooted at "Discord".
    cp "$(command -v bash)" "$sandbox_dir/bin/Discord"
    sandbox_spawn discord "$sandbox_dir/bin/Discord" -c \
        "while :; do paplay --file-format=wav '$voices/voice.wav'; sleep 0.3; done"
    sandbox_spawn microphone bash -c \
        "while :; do paplay --device=quom_mic_feed --file-format=wav '$voices/mic.wav'; sleep 0.5; done"
}

sandbox_stop() {
    local pid
    for pid in "${sandbox_pids[@]}"; do
        # The voice loops first take their children with them.
        pkill -P "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${sandbox_pids[@]}"; do
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    sandbox_pids=()
}
