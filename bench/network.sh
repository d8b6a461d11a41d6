#!/usr/bin/env bash
# kv720-cli show over ser2net on loopback (raw TCP and RFC 2217) against show on the simulator's
# pseudo-terminal, each repeater at the real line's pace; runs interleaved, medians and ratios:
#   RUNS=21 bench/network.sh
# Builds into build-bench/ (KV720_BENCH_BUILD_DIR); needs ser2net (installed when missing).
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BENCH_BUILD_DIR:-$ROOT_DIR/build-bench}
RUNS=${RUNS:-21}

# shellcheck source=common.sh
source "$ROOT_DIR/bench/common.sh"
install_packages "${TEST_PACKAGES[@]}"
bench_build bench-build.log kv720-cli kv720-sim

CLI=$BUILD_DIR/cli/kv720-cli
SIM=$BUILD_DIR/sim/kv720-sim
WORK=$(mktemp -d /tmp/kv720-bench.XXXXXX)

# One simulated repeater per way in, so that no server holds another's device.
for name in pty raw rfc2217; do
    mkfifo "$WORK/$name.in"
    "$SIM" --link "$WORK/$name" <"$WORK/$name.in" >/dev/null 2>&1 &
    STARTED+=($!)
    exec {fd}>"$WORK/$name.in" # keeps the simulator's standard input open
done
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
RAW_PORT=$(free_port)
RFC_PORT=$(free_port)
for _ in $(seq 50); do [ -e "$WORK/rfc2217" ] && break; sleep 0.1; done
cat >"$WORK/ser2net.yaml" <<YAML
connection: &raw
    accepter: tcp,127.0.0.1,$RAW_PORT
    connector: serialdev,$WORK/raw,9600n81,local
connection: &rfc
    accepter: telnet(rfc2217),tcp,127.0.0.1,$RFC_PORT
    connector: serialdev,$WORK/rfc2217,19200n81,local
YAML
/usr/sbin/ser2net -n -d -u -c "$WORK/ser2net.yaml" >"$WORK/ser2net.log" 2>&1 &
STARTED+=($!)
sleep 1

declare -A PORTS=([pty]="$WORK/pty" [raw]="tcp://127.0.0.1:$RAW_PORT" [rfc2217]="rfc2217://127.0.0.1:$RFC_PORT")
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { date +%s%N; }
for name in pty raw rfc2217; do "$CLI" --port "${PORTS[$name]}" show >/dev/null; done # warm-up
for run in $(seq "$RUNS"); do
    for name in pty raw rfc2217; do
        start=$(ms)
        "$CLI" --port "${PORTS[$name]}" show >/dev/null || echo "run $run $name failed" >&2
        echo $((($(ms) - start) / 1000)) >>"$WORK/$name.us"
    done
done

echo "## kv720-cli show: pseudo-terminal against ser2net on loopback ($RUNS runs each, interleaved, medians)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "source: $(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?'), ser2net $(dpkg-query -W -f='${Version}' ser2net)"
PTY=$(median <"$WORK/pty.us")
for name in pty raw rfc2217; do
    m=$(median <"$WORK/$name.us")
    awk -v n="$name" -v m="$m" -v p="$PTY" -v r="$(sort -g "$WORK/$name.us" | head -1)-$(sort -g "$WORK/$name.us" | tail -1)" \
        'BEGIN { printf "%-8s %8.1f ms   ratio to the pseudo-terminal %.3f   (range %s us)\n", n, m / 1000, m / p, r }'
done
