# shellcheck shell=bash
# Sourced by the bench/ scripts that measure on a real audio server: a throw-away server
# (tests/integration/audio_server.sh: PulseAudio, or PipeWire with pipewire-pulse and
# WirePlumber) in a scratch folder that goes when the script exits, with every process
# the script hands to keep_pid.
#
#   start_audio_server pulseaudio|pipewire   start it; sets $work, exports the server's env
#   keep_pid PID                              end PID (continued first) when the script exits
#   wait_for_stream PID                       print the index of PID's playback stream
#                                             (false when none shows within 10 s)

bench_server_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/integration" && pwd)/audio_server.sh
bench_pids=()

bench_cleanup() {
    local pid
    for pid in "${bench_pids[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    "$bench_server_script" stop "$work/server" 2>/dev/null || true
    rm -rf "$work"
}

start_audio_server() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/quom-bench.XXXXXX")
    trap bench_cleanup EXIT
    "$bench_server_script" start "$1" "$work/server"
    # shellcheck disable=SC1091
    source "$work/server/env"
}

keep_pid() { bench_pids+=("$1"); }

wait_for_stream() {
    local pid=$1 input
    for _ in $(seq 1 100); do
        input=$(pactl list sink-inputs | awk -v pid="$pid" '
            /^Sink Input #/ { index_now = substr($3, 2) }
            /application.process.id = / { gsub(/"/, "", $3); if ($3 == pid) print index_now }')
        [[ -n $input ]] && { echo "$input"; return 0; }
        sleep 0.1
    done
    return 1
}
