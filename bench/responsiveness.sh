#!/usr/bin/env bash
# How long the shown main window, connected to kv720-sim at the line's pace, leaves its event
# loop under each fault of the line: bench_responsiveness pings it (_NET_WM_PING every 5 ms)
# for MEASURE_SECONDS (10) and times the replies; message boxes are closed 200 ms after they
# appear. A fresh simulator and program for each case; about two minutes in all.
#   bench/responsiveness.sh                        every case
#   bench/responsiveness.sh normal "late 500"      the cases named (simulator commands)
# It installs what is missing (Debian), builds into build-bench/ (KV720_BENCH_BUILD_DIR), runs
# the program on a virtual display of its own and leaves a screenshot of each case, taken
# halfway through, and the logs of both programs in build-bench/responsiveness/.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BENCH_BUILD_DIR:-$ROOT_DIR/build-bench}
MEASURE_SECONDS=${MEASURE_SECONDS:-10}
# Connected this long before the fault, so that the first polls' echo is behind us.
SETTLE_SECONDS=${SETTLE_SECONDS:-2}

CASES=("normal" "silent" "late 500" "split 40" "flood on" "errors on" "error-flood on")
[ $# -gt 0 ] && CASES=("$@")

# shellcheck source=common.sh
source "$ROOT_DIR/bench/common.sh"

bench_build responsiveness-build.log kv720 kv720-sim bench_responsiveness

APP=$BUILD_DIR/app/kv720
SIM=$BUILD_DIR/sim/kv720-sim
PINGER=$BUILD_DIR/bench/bench_responsiveness
OUT=$BUILD_DIR/responsiveness
mkdir -p "$OUT"
WORK=$(mktemp -d /tmp/kv720-bench.XXXXXX)
mkdir -m 700 "$WORK/runtime"
export XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/runtime
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# -noreset: between two programs no client is left, and a server resetting then drops the
# next program's connection half-way through its start.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$OUT/xvfb.log" &
STARTED+=($!)
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$WORK/display")"

polls() { grep -c 'rx C' "$1" || true; }

# run_case COMMAND: one case; appends the pinger's line to $WORK/results.
run_case() {
    local fault=$1 name=${1// /-}
    local port=$WORK/port sim_log=$OUT/$name.sim.log
    rm -f "$WORK/sim.in" "$WORK/sim.out"
    mkfifo "$WORK/sim.in"
    "$SIM" --link "$port" <"$WORK/sim.in" >"$WORK/sim.out" 2>"$sim_log" &
    local sim_pid=$!
    STARTED+=("$sim_pid")
    # The simulator's commands go through this descriptor; it stays open for the whole case.
    exec {SIM_IN}>"$WORK/sim.in"
    for _ in $(seq 100); do
        [ -s "$WORK/sim.out" ] && break
        sleep 0.1
    done

    (cd "$WORK" && exec "$APP") >"$OUT/$name.kv720.log" 2>&1 &
    local app_pid=$!
    STARTED+=("$app_pid")
    local window=
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "error: kv720 showed no window" >&2; exit 1; }
    # As a user would: the port box has the focus at start; type the path, press Enter.
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    sleep 0.5
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$port"
    xdotool key Return
    for _ in $(seq 100); do
        [ "$(polls "$sim_log")" -ge 2 ] && break
        sleep 0.1
    done
    [ "$(polls "$sim_log")" -ge 2 ] || { echo "error: kv720 did not connect to $port" >&2; exit 1; }
    sleep "$SETTLE_SECONDS"

    echo "$fault" >&"$SIM_IN"
    local result
    result=$("$PINGER" --pid "$app_pid" --window "$window" --seconds "$MEASURE_SECONDS" \
        --shot "$OUT/$name.png") || { echo "error: $fault: ${result:-no result}" >&2; exit 1; }
    printf '%s\t%s polls=%s\n' "$fault" "$result" "$(polls "$sim_log")" >>"$WORK/results"
    stop "$app_pid"
    echo quit >&"$SIM_IN"
    exec {SIM_IN}>&-
    wait "$sim_pid" 2>/dev/null || true
}

echo
echo "## Responsiveness of the connected main window ($MEASURE_SECONDS s a case, Xvfb)"
echo "source: $(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')$(
    git -C "$ROOT_DIR" diff --quiet HEAD 2>/dev/null || echo ' with uncommitted changes')," \
    "nproc $(nproc), load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$WORK/results"
for fault in "${CASES[@]}"; do
    run_case "$fault"
done

field() { sed -n "s/\(^\|.* \)$1=\([^ ]*\).*/\2/p" <<<"$2"; }
printf '\n| %-14s | %18s | %22s | %14s | %11s | %15s |\n' "Case" "Longest stall (ms)" \
    "Median round trip (ms)" "Stalls > 20 ms" "Boxes shown" "Most open at once"
printf '|%s|%s|%s|%s|%s|%s|\n' "----------------" "-------------------:" \
    "-----------------------:" "---------------:" "------------:" "------------------:"
while IFS=$'\t' read -r fault line; do
    printf '| %-14s | %18s | %22s | %14s | %11s | %17s |\n' "$fault" \
        "$(field stall_ms "$line")" "$(field median_ms "$line")" "$(field stalls "$line")" \
        "$(field boxes "$line")" "$(field most_open "$line")"
done <"$WORK/results"
echo
echo "Raw: $(sed 's/\t/: /' "$WORK/results" | paste -sd ';' | sed 's/;/; /g')"
echo "Screenshots halfway through each case and logs: $OUT/"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
