#!/usr/bin/env bash
# A throw-away PostgreSQL server from the system's package, in a folder of its own,
# listening only on a Unix socket in that folder.
#
#   postgres.sh start DIR   initialises and starts it; prints the connection string
#   postgres.sh stop DIR    stops it (the caller removes DIR)
#
# PostgreSQL refuses to run as root, so as root the server runs as the user "nobody",
# which must be able to reach DIR (every folder above it searchable by others).
set -euo pipefail

action=${1:?start or stop}
dir=${2:?folder}
bin=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
[[ -x $bin/initdb ]] || { echo "postgres.sh: PostgreSQL is not installed (package postgresql)" >&2; exit 2; }

as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

case $action in
start)
    mkdir -p "$dir/data" "$dir/socket"
    chmod 755 "$dir"
    if [[ $(id -u) -eq 0 ]]; then chown nobody:nogroup "$dir/data" "$dir/socket"; fi
    as_owner "$bin/initdb" -D "$dir/data" -U quom --auth=trust --no-sync -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
    touch "$dir/server.log"
    if [[ $(id -u) -eq 0 ]]; then chown nobody:nogroup "$dir/server.log"; fi
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $dir/socket -c fsync=off -c max_connections=200" start >/dev/null ||
        { cat "$dir/server.log" >&2; exit 1; }
    echo "host=$dir/socket user=quom dbname=postgres"
    ;;
stop)
    if [[ -d $dir/data ]]; then as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true; fi
    ;;
*)
    echo "postgres.sh: start or stop" >&2
    exit 2
    ;;
esac
