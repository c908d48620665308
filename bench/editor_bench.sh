#!/usr/bin/env bash
# The clip editor's figures in the real program on a throw-away desktop: render speed,
# encode_mp3 against the lame tool, CPU with the editor open against the tray alone, and
# previewing against pavucontrol's live meters (goal ≤ 3×).
#
#   bench/editor_bench.sh [BINARY]
#
# QUOM_BENCH_CASES=cpu measures only the CPU figures; QUOM_BENCH_SECONDS (default 10) is
# the length of each CPU measurement.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../tests/e2e/run.sh" "${1:-$here/../build/quom}" "$here/editor.bench.mjs"
