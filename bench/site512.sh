#!/usr/bin/env bash
# A site of 512 repeaters: one kv720-cli process applies a profile that changes every field to
# 512 simulated repeaters at the real line's pace (9600 Bd), against the same apply on one of
# them. 256 are on pseudo-terminals, 128 behind one ser2net as raw TCP and 128 behind it as
# RFC 2217, all 512 in one kv720-sim process (--repeaters). Whole processes, start to exit;
# runs interleaved, medians; the peak memory of kv720-cli is GNU time's %M (max RSS), the CPU
# of the simulator and of ser2net is read from /proc. A few minutes:
#   RUNS=5 bench/site512.sh
# Builds into build-bench/ (KV720_BENCH_BUILD_DIR); needs ser2net (installed when missing).
#
# Qt's serial port takes a UUCP lock file in /run/lock for each device it opens (and syncs it to
# its disk); Debian keeps that folder on a tmpfs, a machine that has it on a disk pays for each
# of the 256 pseudo-terminals. The script says which it finds; as root and with
# KV720_BENCH_TMPFS_LOCK=1 it runs in a mount namespace of its own with a tmpfs there, so that
# the lock files of everybody else stay where they are.
set -euo pipefail
LOCK_FS=$(stat -f -c %T /run/lock 2>/dev/null || echo '?')
if [ "$LOCK_FS" != tmpfs ] && [ "${KV720_BENCH_TMPFS_LOCK:-}" = 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "note: KV720_BENCH_TMPFS_LOCK=1 needs root; /run/lock stays on $LOCK_FS" >&2
    elif [ -z "${KV720_BENCH_LOCK_NS:-}" ]; then
        exec unshare --mount --propagation private env KV720_BENCH_LOCK_NS=1 bash "$0" "$@"
    else
        mount -t tmpfs -o mode=1777,size=8m,nosuid,nodev,noexec tmpfs /run/lock
        echo "note: /run/lock is on $LOCK_FS, not tmpfs as on Debian: this run has a tmpfs there" \
            "in a mount namespace of its own"
    fi
elif [ "$LOCK_FS" != tmpfs ]; then
    echo "note: /run/lock (where Qt's serial port keeps its UUCP lock files) is on $LOCK_FS," \
        "not tmpfs as on Debian; KV720_BENCH_TMPFS_LOCK=1, as root, runs with a tmpfs there"
fi
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BENCH_BUILD_DIR:-$ROOT_DIR/build-bench}
RUNS=${RUNS:-5}
PTYS=256 RAW=128 RFC=128
REPEATERS=$((PTYS + RAW + RFC))

# shellcheck source=common.sh
source "$ROOT_DIR/bench/common.sh"
install_packages "${TEST_PACKAGES[@]}"
bench_build bench-build.log kv720-cli kv720-sim
# What was built: others may commit while this runs.
SOURCE="$(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')$(
    git -C "$ROOT_DIR" diff --quiet HEAD -- cli link protocol sim 2>/dev/null ||
        echo ' with uncommitted changes in cli/ link/ protocol/ sim/')"

CLI=$BUILD_DIR/cli/kv720-cli
SIM=$BUILD_DIR/sim/kv720-sim
SER2NET=/usr/sbin/ser2net
TIME=/usr/bin/time
WORK=$(mktemp -d /tmp/kv720-bench.XXXXXX)
mkdir "$WORK/out"

LOCK_FS_USED=$(stat -f -c %T /run/lock 2>/dev/null || echo '?')

# Every repeater's terminal takes two descriptors in the simulator, each connection up to three
# in ser2net, each port one or two in kv720-cli.
NOFILE=8192
if [ "$(ulimit -S -n)" != unlimited ] && [ "$(ulimit -S -n)" -lt "$NOFILE" ]; then
    hard=$(ulimit -H -n)
    [ "$hard" != unlimited ] && [ "$hard" -lt "$NOFILE" ] && NOFILE=$hard
    ulimit -S -n "$NOFILE"
fi

LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
mkfifo "$WORK/sim.in"
"$SIM" --repeaters "$REPEATERS" --link "$WORK/r" <"$WORK/sim.in" >"$WORK/sim.out" \
    2>"$WORK/sim.log" &
STARTED+=($!)
SIM_PID=$!
exec {fd}>"$WORK/sim.in" # keeps the simulator's standard input open
for _ in $(seq 200); do
    [ "$(wc -l <"$WORK/sim.out")" -ge "$REPEATERS" ] && break
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
done
[ "$(wc -l <"$WORK/sim.out")" -ge "$REPEATERS" ] || {
    echo "the simulator did not come up:" >&2
    tail -n 5 "$WORK/sim.log" >&2
    exit 1
}
mapfile -t DEVICES < <(head -n "$REPEATERS" "$WORK/sim.out")

# Loopback ports nobody listens on, all different: bound together, then let go.
mapfile -t TCP_PORTS < <(python3 - "$((RAW + RFC))" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
for s in held:
    print(s.getsockname()[1])
PY
)
{
    for i in $(seq "$RAW"); do
        r=$((PTYS + i))
        echo "connection: &r$r"
        echo "    accepter: tcp,127.0.0.1,${TCP_PORTS[$((i - 1))]}"
        echo "    connector: serialdev,${DEVICES[$((r - 1))]},9600n81,local"
    done
    for i in $(seq "$RFC"); do
        r=$((PTYS + RAW + i))
        echo "connection: &r$r"
        echo "    accepter: telnet(rfc2217),tcp,127.0.0.1,${TCP_PORTS[$((RAW + i - 1))]}"
        echo "    connector: serialdev,${DEVICES[$((r - 1))]},9600n81,local"
    done
} >"$WORK/ser2net.yaml"
# In the foreground, its messages to us, no UUCP lock files of its own.
"$SER2NET" -n -d -u -c "$WORK/ser2net.yaml" >"$WORK/ser2net.log" 2>&1 &
STARTED+=($!)
SER2NET_PID=$!

# How many of our ports are listening (the kernel's table, without connecting to them).
listening() {
    local hex=()
    for p in "${TCP_PORTS[@]}"; do hex+=("$(printf '0100007F:%04X' "$p")"); done
    awk -v want="${hex[*]}" 'BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) ours[w[i]] = 1 }
        $4 == "0A" && ($2 in ours) { c++ } END { print c + 0 }' /proc/net/tcp
}
for _ in $(seq 100); do
    [ "$(listening)" -eq $((RAW + RFC)) ] && break
    kill -0 "$SER2NET_PID" 2>/dev/null || break
    sleep 0.1
done
[ "$(listening)" -eq $((RAW + RFC)) ] || {
    echo "ser2net listens on $(listening) of $((RAW + RFC)) ports:" >&2
    tail -n 5 "$WORK/ser2net.log" >&2
    exit 1
}

{
    for i in $(seq "$PTYS"); do echo "$WORK/r$i"; done
    for i in $(seq "$RAW"); do echo "tcp://127.0.0.1:${TCP_PORTS[$((i - 1))]}"; done
    for i in $(seq "$RFC"); do echo "rfc2217://127.0.0.1:${TCP_PORTS[$((RAW + i - 1))]}"; done
} >"$WORK/site$REPEATERS.txt"
echo "$WORK/r1" >"$WORK/site1.txt"

# shellcheck source=site_common.sh
source "$ROOT_DIR/bench/site_common.sh"

# A good run prints one "Field old -> new" line a field on standard output for every port of
# its list, and nothing on standard error. Anything else is kept for the report.
check_output() { # name ports-file stdout stderr
    local n lines port missing=0
    n=$(wc -l <"$2")
    lines=$(grep -c -- ' -> ' "$3" || true)
    [ "$lines" -eq $((n * FIELDS)) ] || fail "$1: $lines change lines, not $((n * FIELDS))"
    if [ "$n" -gt 1 ]; then
        # Each port names itself on its lines.
        while read -r port; do
            [ "$(grep -cF -- "$port:" "$3" || true)" -eq "$FIELDS" ] || missing=$((missing + 1))
        done <"$2"
        [ "$missing" -eq 0 ] || fail "$1: $missing ports without their $FIELDS changes"
    fi
    keep_odd "$1" "$3" "$4" "$lines"
}

ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
now_ns() { date +%s%N; }

timed() { # N run
    local n=$1 name="site$1.$2" start end rc=0 sim ser
    sim=$(ticks "$SIM_PID")
    ser=$(ticks "$SER2NET_PID")
    start=$(now_ns)
    "$TIME" -f '%M %U %S' -o "$WORK/out/$name.time" "$CLI" --ports "$WORK/site$n.txt" apply \
        "$WORK/profile.json" >"$WORK/out/$name.out" 2>"$WORK/out/$name.err" || rc=$?
    end=$(now_ns)
    APPLIED=$((APPLIED + n))
    echo $(((end - start) / 1000)) >>"$WORK/site$n.us"
    echo $(($(ticks "$SIM_PID") - sim)) >>"$WORK/site$n.simticks"
    echo $(($(ticks "$SER2NET_PID") - ser)) >>"$WORK/site$n.serticks"
    tail -n1 "$WORK/out/$name.time" >>"$WORK/site$n.time"
    [ "$rc" -eq 0 ] || fail "$name exited $rc"
    check_output "$name" "$WORK/site$n.txt" "$WORK/out/$name.out" "$WORK/out/$name.err"
    reset "$n"
}

# They start at factory settings; one whole-site run, not counted, fills the caches.
rc=0
"$CLI" --ports "$WORK/site$REPEATERS.txt" check "$WORK/factory.json" >"$WORK/out/check.out" \
    2>"$WORK/out/check.err" || rc=$?
[ "$rc" -eq 0 ] || fail "the simulators do not start at the factory settings (check exited $rc)"
rc=0
"$CLI" --ports "$WORK/site$REPEATERS.txt" apply "$WORK/profile.json" >"$WORK/out/warm-up.out" \
    2>"$WORK/out/warm-up.err" || rc=$?
APPLIED=$((APPLIED + REPEATERS))
[ "$rc" -eq 0 ] || fail "the warm-up run exited $rc"
check_output "the warm-up run" "$WORK/site$REPEATERS.txt" "$WORK/out/warm-up.out" \
    "$WORK/out/warm-up.err"
reset "$REPEATERS"

for run in $(seq "$RUNS"); do
    # Each round starts with the other case.
    if [ $((run % 2)) -eq 1 ]; then
        timed 1 "$run"
        timed "$REPEATERS" "$run"
    else
        timed "$REPEATERS" "$run"
        timed 1 "$run"
    fi
done

CLK_TCK=$(getconf CLK_TCK)

echo
echo "## kv720-cli apply of every field to $REPEATERS repeaters against one ($RUNS runs each," \
    "interleaved, medians)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc)," \
    "load average at start $LOAD_START, at end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "source, as built: $SOURCE; ser2net $(dpkg-query -W -f='${Version}' ser2net 2>/dev/null ||
    echo '?'); /run/lock on $LOCK_FS_USED; ulimit -n $(ulimit -S -n)"
echo "the site: $PTYS pseudo-terminals, $RAW raw TCP and $RFC RFC 2217 ports of one ser2net," \
    "all $REPEATERS repeaters in one kv720-sim"
for n in 1 "$REPEATERS"; do
    m=$(median <"$WORK/site$n.us")
    declare "T$n=$m"
    awk '{ print $1 }' "$WORK/site$n.time" >"$WORK/site$n.rss"
    rss=$(median <"$WORK/site$n.rss")
    declare "RSS$n=$rss"
    awk -v n="$n" -v m="$m" -v r="$(range "$WORK/site$n.us")" -v rss="$rss" \
        -v rr="$(range "$WORK/site$n.rss")" \
        -v cpu="$(awk '{ print ($2 + $3) * 1000 }' "$WORK/site$n.time" | median)" \
        -v sim="$(median <"$WORK/site$n.simticks")" -v ser="$(median <"$WORK/site$n.serticks")" \
        -v tck="$CLK_TCK" 'BEGIN {
        printf "N = %3d  %8.1f ms (range %s us)  max RSS %.1f MiB (range %s KiB)\n", n, m / 1000,
            r, rss / 1024, rr
        printf "         CPU: kv720-cli %.0f ms, the simulator %.0f ms, ser2net %.0f ms\n", cpu,
            sim * 1000 / tck, ser * 1000 / tck }'
done
T512=$(eval echo "\$T$REPEATERS")
RSS512=$(eval echo "\$RSS$REPEATERS")
awk -v a="$T512" -v b="$T1" -v rss="$RSS512" -v n="$REPEATERS" 'BEGIN {
    printf "time(%d)/time(1) %.3f (target at most 1.5)   max RSS(%d) %.1f MiB (target at most 64)\n",
        n, a / b, n, rss / 1024 }'
RX=$(grep -c '^r[0-9]* rx ' "$WORK/sim.log" || true)
TX=$(grep -c '^r[0-9]* tx ' "$WORK/sim.log" || true)
check_traffic "$RX" "$TX" "the simulator"
finish "every run exited 0 and changed every field on every port"
