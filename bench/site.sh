#!/usr/bin/env bash
# A whole site at once: one kv720-cli process applies a profile that changes every field to 1, 8
# and 32 simulated repeaters at the real line's pace (9600 Bd), against a shell loop of
# single-port runs over the same 32. Whole processes, start to exit; runs interleaved, medians;
# the peak memory of the process is GNU time's %M (max RSS). About two and a half minutes:
#   RUNS=5 bench/site.sh
# Builds into build-bench/ (KV720_BENCH_BUILD_DIR).
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BENCH_BUILD_DIR:-$ROOT_DIR/build-bench}
RUNS=${RUNS:-5}
SITES=(1 8 32)
REPEATERS=32

# shellcheck source=common.sh
source "$ROOT_DIR/bench/common.sh"
bench_build bench-build.log kv720-cli kv720-sim
# What was built: others may commit while this runs.
SOURCE="$(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')$(
    git -C "$ROOT_DIR" diff --quiet HEAD -- cli link protocol sim 2>/dev/null ||
        echo ' with uncommitted changes in cli/ link/ protocol/ sim/')"

CLI=$BUILD_DIR/cli/kv720-cli
SIM=$BUILD_DIR/sim/kv720-sim
TIME=/usr/bin/time
WORK=$(mktemp -d /tmp/kv720-bench.XXXXXX)
mkdir "$WORK/out"

LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
SIM_PIDS=()
for i in $(seq "$REPEATERS"); do
    mkfifo "$WORK/r$i.in"
    "$SIM" --link "$WORK/r$i" <"$WORK/r$i.in" >/dev/null 2>"$WORK/r$i.log" &
    STARTED+=($!)
    SIM_PIDS+=($!)
    exec {fd}>"$WORK/r$i.in" # keeps the simulator's standard input open
done
for i in $(seq "$REPEATERS"); do
    for _ in $(seq 100); do [ -e "$WORK/r$i" ] && break; sleep 0.05; done
    [ -e "$WORK/r$i" ] || { echo "simulator $i did not come up" >&2; exit 1; }
done
for n in "${SITES[@]}"; do
    for i in $(seq "$n"); do echo "$WORK/r$i"; done >"$WORK/site$n.txt"
done

# shellcheck source=site_common.sh
source "$ROOT_DIR/bench/site_common.sh"

# What a good run prints: one "Field old -> new" line a field a port on standard output, and
# nothing on standard error. Anything else is kept for the report.
check_output() { # name ports-file stdout stderr
    local lines n
    n=$(wc -l <"$2")
    lines=$(grep -c -- ' -> ' "$3" || true)
    [ "$lines" -eq $((n * FIELDS)) ] || fail "$1: $lines change lines, not $((n * FIELDS))"
    keep_odd "$1" "$3" "$4" "$lines"
}

sim_ticks() {
    local pid total=0
    for pid in "${SIM_PIDS[@]}"; do
        total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
    done
    echo "$total"
}

now_ns() { date +%s%N; }

run_parallel() { # N run
    local n=$1 name="parallel$1.$2" start end rc=0 ticks
    ticks=$(sim_ticks)
    start=$(now_ns)
    "$TIME" -f '%M %U %S' -o "$WORK/out/$name.time" "$CLI" --ports "$WORK/site$n.txt" apply \
        "$WORK/profile.json" >"$WORK/out/$name.out" 2>"$WORK/out/$name.err" || rc=$?
    end=$(now_ns)
    APPLIED=$((APPLIED + n))
    echo $(((end - start) / 1000)) >>"$WORK/parallel$n.us"
    echo $(($(sim_ticks) - ticks)) >>"$WORK/parallel$n.simticks"
    tail -n1 "$WORK/out/$name.time" >>"$WORK/parallel$n.time"
    [ "$rc" -eq 0 ] || fail "$name exited $rc"
    check_output "$name" "$WORK/site$n.txt" "$WORK/out/$name.out" "$WORK/out/$name.err"
    reset "$n"
}

run_loop() { # run
    local name="loop32.$1" start end rc p
    start=$(now_ns)
    while read -r p; do
        rc=0
        "$CLI" --port "$p" apply "$WORK/profile.json" >>"$WORK/out/$name.out" \
            2>>"$WORK/out/$name.err" || rc=$?
        [ "$rc" -eq 0 ] || fail "$name: $p exited $rc"
    done <"$WORK/site$REPEATERS.txt"
    end=$(now_ns)
    APPLIED=$((APPLIED + REPEATERS))
    echo $(((end - start) / 1000)) >>"$WORK/loop32.us"
    check_output "$name" "$WORK/site$REPEATERS.txt" "$WORK/out/$name.out" "$WORK/out/$name.err"
    reset "$REPEATERS"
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
reset "$REPEATERS"

CASES=(p1 p8 p32 loop)
for run in $(seq "$RUNS"); do
    # Each round starts with another case, so that none always follows the same one.
    for k in $(seq 0 3); do
        case ${CASES[$(((run + k) % 4))]} in
        p1) run_parallel 1 "$run" ;;
        p8) run_parallel 8 "$run" ;;
        p32) run_parallel 32 "$run" ;;
        loop) run_loop "$run" ;;
        esac
    done
done

CLK_TCK=$(getconf CLK_TCK)

echo
echo "## kv720-cli apply of every field to a whole site ($RUNS runs each, interleaved, medians)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc)," \
    "load average at start $LOAD_START, at end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "source, as built: $SOURCE"
for n in "${SITES[@]}"; do
    m=$(median <"$WORK/parallel$n.us")
    declare "T$n=$m"
    awk '{ print $1 }' "$WORK/parallel$n.time" >"$WORK/parallel$n.rss"
    awk -v n="$n" -v m="$m" -v r="$(range "$WORK/parallel$n.us")" \
        -v rss="$(median <"$WORK/parallel$n.rss")" -v rr="$(range "$WORK/parallel$n.rss")" \
        -v cpu="$(awk '{ print ($2 + $3) * 1000 }' "$WORK/parallel$n.time" | median)" \
        -v sim="$(median <"$WORK/parallel$n.simticks")" -v tck="$CLK_TCK" 'BEGIN {
        printf "parallel %2d  %8.1f ms (range %s us)  max RSS %.1f MiB (range %s KiB)", n, m / 1000,
            r, rss / 1024, rr
        printf "  CPU: kv720-cli %.0f ms, simulators %.0f ms\n", cpu, sim * 1000 / tck }'
done
L=$(median <"$WORK/loop32.us")
awk -v m="$L" -v r="$(range "$WORK/loop32.us")" \
    'BEGIN { printf "loop     32  %8.1f ms (range %s us)  %.1f ms a port\n", m / 1000, r, m / 32000 }'
awk -v a="$T32" -v b="$T1" -v l="$L" -v c="$T8" 'BEGIN {
    printf "time(32)/time(1) %.3f (target at most 1.3)   time(8)/time(1) %.3f", a / b, c / b
    printf "   loop(32)/parallel(32) %.2f\n", l / a }'
RX=$(cat "$WORK"/r*.log | grep -c '^rx ' || true)
TX=$(cat "$WORK"/r*.log | grep -c '^tx ' || true)
check_traffic "$RX" "$TX" "the simulators"
finish "every run exited 0"
