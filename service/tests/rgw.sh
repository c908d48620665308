#!/usr/bin/env bash
# A throw-away S3-compatible object store: a one-node Ceph cluster (one monitor, one OSD
# keeping its objects in memory) with a RADOS Gateway on a free loopback port, all in a
# folder of its own, and one S3 user with one bucket.
#
#   rgw.sh start DIR   starts it; prints ENDPOINT BUCKET ACCESS_KEY SECRET_KEY on one line
#   rgw.sh stop DIR    stops the gateway, the OSD and the monitor (the caller removes DIR)
#
# On a failure it prints the end of the failed daemon's log and stops the others, unless
# RGW_KEEP_ON_FAILURE is set (to look at a cluster that did not come up; stop it after).
#
# The daemons refuse nothing as root, but the store should not run with more rights than
# it needs: as root they run as the user "nobody", which must be able to reach DIR (every
# folder above it searchable by others). Nothing listens on anything but 127.0.0.1.
set -euo pipefail

action=${1:?start or stop}
dir=${2:?folder}
for tool in ceph-mon ceph-osd radosgw radosgw-admin ceph monmaptool ceph-authtool; do
    command -v "$tool" >/dev/null ||
        { echo "rgw.sh: $tool is missing (packages ceph-mon, ceph-osd, radosgw, ceph-common)" >&2; exit 2; }
done

as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

# A free loopback TCP port, as the kernel hands one out.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

conf=$dir/ceph.conf

# The daemons run in the foreground of background jobs, so their ids are known here and
# no pid file of theirs (which other Ceph tools of the same name rewrite) is needed.
start_daemon() {
    local name=$1
    shift
    # Simple commands, so that $! is the daemon itself (setpriv execs it).
    if [[ $(id -u) -eq 0 ]]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@" -f >>"$dir/log/$name.out" 2>&1 &
    else
        "$@" -f >>"$dir/log/$name.out" 2>&1 &
    fi
    echo $! >"$dir/run/$name.daemon"
}

stop_daemons() {
    local name pid
    for name in client.rgw osd.0 mon.a; do
        [[ -f $dir/run/$name.daemon ]] || continue
        pid=$(cat "$dir/run/$name.daemon")
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
}

case $action in
start)
    mkdir -p "$dir/mon" "$dir/osd" "$dir/run" "$dir/log" "$dir/rgw"
    chmod 755 "$dir"
    mon_port=$(free_port)
    rgw_port=$(free_port)
    fsid=$(python3 -c 'import uuid; print(uuid.uuid4())')
    cat >"$conf" <<EOF
[global]
fsid = $fsid
mon host = [v2:127.0.0.1:$mon_port]
ms bind msgr1 = false
mon initial members = a
public network = 127.0.0.1/32
ms bind ipv4 = true
ms bind ipv6 = false
auth cluster required = none
auth service required = none
auth client required = none
auth supported = none
client mount timeout = 30
rgw init timeout = 60
run dir = $dir/run
log file = $dir/log/\$name.log
admin socket = $dir/run/\$name.asok
keyring = $dir/keyring
osd pool default size = 1
osd pool default min size = 1
osd pool default pg autoscale mode = off
osd pool default pg num = 8
osd pool default pgp num = 8
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
osd crush chooseleaf type = 0
[mon.a]
mon data = $dir/mon
[osd.0]
osd data = $dir/osd
osd objectstore = memstore
memstore device bytes = 1073741824
osd max object name len = 256
osd max object namespace len = 64
[client.rgw]
# The gateway asks for an encrypted monitor session, which needs cephx; without auth, crc.
ms mon client mode = crc
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
rgw data = $dir/rgw
rgw dns name = 127.0.0.1
EOF
    if [[ $(id -u) -eq 0 ]]; then chown -R nobody:nogroup "$dir/mon" "$dir/osd" "$dir/run" "$dir/log" "$dir/rgw"; fi
    log() { echo "rgw.sh: $*" >&2; }
    fail() {
        log "$1; the last lines of its log:"
        tail -n 30 "$dir/log/$2.log" >&2 2>/dev/null || true
        [[ -n ${RGW_KEEP_ON_FAILURE:-} ]] || stop_daemons
        exit 1
    }
    as_owner monmaptool --create --clobber --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$dir/run/monmap" \
        >/dev/null
    as_owner ceph-mon -c "$conf" --mkfs -i a --monmap "$dir/run/monmap" >/dev/null 2>&1 ||
        fail "the monitor could not be made" mon.a
    start_daemon mon.a ceph-mon -c "$conf" -i a
    ceph_() { as_owner ceph -c "$conf" --connect-timeout 30 "$@"; }
    osd_id=$(ceph_ osd create) || fail "the monitor does not answer" mon.a
    as_owner ceph-osd -c "$conf" -i "$osd_id" --mkfs >/dev/null 2>&1 || fail "the OSD could not be made" osd.0
    start_daemon osd.0 ceph-osd -c "$conf" -i "$osd_id"
    ceph_ osd crush add "osd.$osd_id" 1 root=default >/dev/null 2>&1 || true
    for _ in $(seq 300); do
        ceph_ osd stat 2>/dev/null | grep -q '1 up' && break
        sleep 0.2
    done
    start_daemon client.rgw radosgw -c "$conf" -n client.rgw
    for _ in $(seq 600); do
        curl -s -o /dev/null "http://127.0.0.1:$rgw_port/" && break
        sleep 0.2
    done
    curl -s -o /dev/null "http://127.0.0.1:$rgw_port/" || fail "the gateway does not answer" client.rgw
    # The keys are made here, for this store only, and handed to the caller alone.
    user=$(as_owner radosgw-admin -c "$conf" -n client.rgw --admin-socket= user create --uid=quom --display-name=quom 2>/dev/null) ||
        fail "the S3 user could not be made" client.rgw
    access=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["keys"][0]["access_key"])' <<<"$user")
    secret=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["keys"][0]["secret_key"])' <<<"$user")
    bucket=quom-test
    # S3 wants the body's SHA-256 (here of no bytes) among the signed headers.
    empty_sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
    curl -s -f -X PUT --aws-sigv4 "aws:amz:us-east-1:s3" --user "$access:$secret" \
        -H "x-amz-content-sha256: $empty_sha256" "http://127.0.0.1:$rgw_port/$bucket" >/dev/null ||
        fail "the bucket could not be made" client.rgw
    echo "127.0.0.1:$rgw_port $bucket $access $secret"
    ;;
stop)
    [[ -d $dir/run ]] && stop_daemons
    ;;
*)
    echo "rgw.sh: start or stop" >&2
    exit 2
    ;;
esac
