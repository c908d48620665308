#!/usr/bin/env bash
# The Service's figures on SQLite and on a throw-away PostgreSQL server, in one run:
# 200 concurrent 100 KB uploads (lost, damaged, p50/p99) and GET /api/me per second
# with the Service's CPU per request.
#
#   bench/service.sh [BUILD_DIR]     (needs quom-service and service_bench built there)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quom-service-bench.XXXXXX")
chmod 755 "$work"
trap '"$root/service/tests/postgres.sh" stop "$work/postgres"; rm -rf "$work"' EXIT
conninfo=$("$root/service/tests/postgres.sh" start "$work/postgres")
"$build/service_bench" "$build/quom-service" "postgres:$conninfo"
