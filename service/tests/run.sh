#!/usr/bin/env bash
# Runs the Service's suite: the API tests on SQLite and on a throw-away PostgreSQL
# server, with blobs on disk and in a throw-away S3 store (a one-node Ceph cluster with a
# RADOS Gateway, started once for the whole suite), then the share page in headless
# Chromium against a running quom-service.
#
#   service/tests/run.sh [BUILD_DIR]      (BUILD_DIR defaults to ./build)
#
# Exits non-zero when a server cannot be started or any test fails.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd) || { echo "run.sh: no build folder ${1:-build}" >&2; exit 2; }
for binary in service_api_test quom-service; do
    [[ -x $build/$binary ]] || { echo "run.sh: $build/$binary is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quom-service-suite.XXXXXX")
chmod 755 "$work"  # the database server runs as another user and must reach its folder
service_pid=""
cleanup() {
    [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    "$here/postgres.sh" stop "$work/postgres"
    "$here/rgw.sh" stop "$work/rgw"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=()

echo "=== PostgreSQL and the S3 store"
started=$(date +%s%N)
s3=$("$here/rgw.sh" start "$work/rgw") || failed+=("the S3 store did not start")
echo "the S3 store started in $((($(date +%s%N) - started) / 1000000)) ms"
if conninfo=$("$here/postgres.sh" start "$work/postgres"); then
    echo "=== API on SQLite and PostgreSQL, blobs on disk and in S3"
    QUOM_TEST_POSTGRES=$conninfo QUOM_TEST_S3=$s3 "$build/service_api_test" || failed+=("API tests")
else
    failed+=("PostgreSQL did not start")
fi

echo "=== share page in Chromium"
# Two seconds of a 440 Hz tone as MP3.
mp3=$work/tone.mp3
node -e 'const b=Buffer.alloc(44100*2*2);for(let i=0;i<44100*2;i++)b.writeInt16LE(Math.round(8000*Math.sin(2*Math.PI*440*i/44100)),i*2);process.stdout.write(b)' |
    lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m -b 64 - "$mp3" 2>/dev/null || failed+=("lame")
"$build/quom-service" --listen 127.0.0.1:0 --data "$work/data" >"$work/service.log" 2>&1 &
service_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/service.log")
    [[ -n $port ]] && break
    sleep 0.1
done
if [[ -z $port ]]; then
    cat "$work/service.log"
    failed+=("quom-service did not start")
else
    node "$here/share_page_browser.mjs" "http://127.0.0.1:$port" "$work/data" "$mp3" 2000 ||
        { cat "$work/service.log"; failed+=("share page"); }
fi

if ((${#failed[@]})); then
    printf 'failed: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "all Service tests passed"
