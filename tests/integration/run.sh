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
reports=$(mktemp -d "${TMPDIR:-/tmp}/quom-audio-reports.XXXXXX")
trap 'cleanup; rm -rf "$reports"' EXIT
trap 'exit 130' INT TERM

# Each binary's report is kept, and its failures are repeated at the end, where a log that
# is cut in the middle still shows them. A binary whose tests fail runs those tests once
# more against the same server: a second failure fails the run; a pass is reported with
# the first failure, never hidden.
run_one() {
    local kind=$1 name=$2 report=$3
    shift 3
    (
        # shellcheck disable=SC1091
        source "$state/env"
        export QUOM_AUDIO_SERVER_SCRIPT=$server_script
        export QUOM_AUDIO_SERVER_STATE=$state
        export QUOM_TONE_APP=$build/tone_app
        exec "$build/$name" "$@"
    ) 2>&1 | tee "$report"
}
# The failed tests of a GoogleTest report, as a --gtest_filter value; empty when the
# binary ended without naming one (a crash), so everything runs again.
failed_filter() {
    sed -n 's/^\[  FAILED  \] \([^ ,]*\).*(.*ms)$/\1/p' "$1" | paste -sd: -
}

failed=()
failures=()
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
        report=$reports/$kind.$name.log
        run_one "$kind" "$name" "$report" && continue
        filter=$(failed_filter "$report")
        echo "--- $kind: $name failed; running ${filter:-it} once more"
        if run_one "$kind" "$name" "$report.again" ${filter:+"--gtest_filter=$filter"}; then
            failures+=("$report:failed once, then passed: $kind: $name")
        else
            failed+=("$kind: $name")
            failures+=("$report:FAILED twice: $kind: $name, first run" "$report.again:FAILED twice: $kind: $name, second run")
        fi
    done
    cleanup
done

for entry in "${failures[@]}"; do
    report=${entry%%:*}
    echo "=== ${entry#*:}:"
    if grep -q '^\[  FAILED  \]' "$report"; then
        # Every failed test from its RUN line to its FAILED line.
        awk '/^\[ RUN      \]/{n=0} {block[n++]=$0} /^\[  FAILED  \].*ms\)$/{for(i=0;i<n;i++)print block[i]; n=0}' "$report"
    else
        echo "(ended without a test result; its last lines)"
        tail -n 40 "$report"
    fi
done

if ((${#failed[@]})); then
    echo "=== failed:"
    printf '  %s\n' "${failed[@]}"
    exit 1
fi
echo "=== all integration tests passed on PulseAudio and PipeWire"
