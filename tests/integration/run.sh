#!/usr/bin/env bash
# Runs the integration tests against a throw-away PulseAudio, then a throw-away PipeWire.
#
#   tests/integration/run.sh [BUILD_DIR]      (BUILD_DIR defaults to ./build)
#
# Every tests/integration/*_test.cpp must be built in BUILD_DIR, with the tone_app tool.
# Exits non-zero when a server cannot be started or any test fails.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd) || { echo "run.sh: no build folder ${1:-build}" >&2; exit 2; }
server_script=$here/audio_server.sh

tests=()
for source in "$here"/*_test.cpp; do
    name=$(basename "$source" .cpp)
    [[ -x $build/$name ]] || { echo "run.sh: $build/$name is not built" >&2; exit 2; }
    tests+=("$name")
done
[[ -x $build/tone_app ]] || { echo "run.sh: $build/tone_app is not built" >&2; exit 2; }

state=""
cleanup() {
    [[ -n $state ]] && "$server_script" stop "$state"
    state=""
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=()
for kind in pulseaudio pipewire; do
    state=$(mktemp -d "${TMPDIR:-/tmp}/quom-audio-$kind.XXXXXX")
    echo "=== $kind"
    if ! "$server_script" start "$kind" "$state"; then
        failed+=("$kind: server did not start")
        cleanup
        continue
    fi
    for name in "${tests[@]}"; do
        echo "--- $kind: $name"
        (
            # shellcheck disable=SC1091
            source "$state/env"
            export QUOM_AUDIO_SERVER_SCRIPT=$server_script
            export QUOM_AUDIO_SERVER_STATE=$state
            export QUOM_TONE_APP=$build/tone_app
            exec "$build/$name"
        ) || failed+=("$kind: $name")
    done
    cleanup
done

if ((${#failed[@]})); then
    echo "=== failed:"
    printf '  %s\n' "${failed[@]}"
    exit 1
fi
echo "=== all integration tests passed on PulseAudio and PipeWire"
