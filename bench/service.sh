#!/usr/bin/env bash
# The Service's figures, in one run, on a throw-away PostgreSQL server and a throw-away S3
# store (a one-node Ceph cluster with a RADOS Gateway):
#   - 200 concurrent 100 KB uploads (lost, damaged, p50/p99) and GET /api/me per second
#     with the Service's CPU per request, on SQLite, on PostgreSQL, and on PostgreSQL with
#     blobs in S3 (the upload latencies of the S3 store against the disk store);
#   - two instances behind nginx on that PostgreSQL and S3 store: 200 concurrent uploads
#     while one instance is killed with SIGKILL and started again, every acknowledged one
#     read back through the other (goal: 0 lost, 0 damaged), p50/p99;
#   - GET /api/me through nginx to one instance against two.
#
#   bench/service.sh [BUILD_DIR]     (needs quom-service and service_bench built there,
#                                     and nginx: apt-get install nginx-light)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "service.sh: nginx is missing (apt-get install nginx-light)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quom-service-bench.XXXXXX")
chmod 755 "$work"
cleanup() {
    "$root/service/tests/postgres.sh" stop "$work/postgres"
    "$root/service/tests/rgw.sh" stop "$work/rgw"
    rm -rf "$work"
}
trap cleanup EXIT
conninfo=$("$root/service/tests/postgres.sh" start "$work/postgres")
s3=$("$root/service/tests/rgw.sh" start "$work/rgw")
"$build/service_bench" "$build/quom-service" "postgres:$conninfo" "$s3" "$nginx"
