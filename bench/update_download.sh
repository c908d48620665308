#!/usr/bin/env bash
# Download-and-verify of a 50 MB signed release on loopback: the updater (libcurl with the
# minisign check fed as the bytes arrive) against `curl -o` followed by `minisign -V` on
# the same file from the same server. Fastest of 5 runs each; prints both and the ratio.
#
#   bench/update_download.sh [BUILD_DIR]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
driver=$build/update_download_driver
[[ -x $driver ]] || { echo "build $driver first (cmake --build $build --target update_download_driver)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quom-update-bench.XXXXXX")
server=""
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

head -c $((50 * 1024 * 1024)) /dev/urandom >"$work/release.tar.gz"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/release.tar.gz" -x "$work/release.tar.gz.minisig" >/dev/null

port=$((20000 + RANDOM % 20000))
(cd "$work" && exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
url=http://127.0.0.1:$port/release.tar.gz
for _ in $(seq 100); do curl -sfI "$url" >/dev/null && break; sleep 0.1; done

fastest() { sort -g | head -1; }
ours=$(for _ in 1 2 3 4 5; do
    "$driver" "$url" "$work/release.tar.gz.minisig" "$work/key.pub" "$work/ours.tar.gz"
done | fastest)
baseline=$(for _ in 1 2 3 4 5; do
    rm -f "$work/theirs.tar.gz"
    start=$(date +%s.%N)
    curl -sf -o "$work/theirs.tar.gz" "$url"
    minisign -Vq -p "$work/key.pub" -m "$work/theirs.tar.gz" -x "$work/release.tar.gz.minisig"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
done | fastest)

printf 'FIGURE update download+verify 50 MB: ours %.3f s, curl + minisign -V %.3f s, ratio %.2f (goal <= 1.2)\n' \
    "$ours" "$baseline" "$(awk -v a="$ours" -v b="$baseline" 'BEGIN { print a / b }')"
