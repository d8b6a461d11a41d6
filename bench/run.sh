#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ and prints the figures that bench/RESULTS.md
# records. About eighteen minutes on two cores; the counts can be changed, and SECTIONS picks
# some of the six (startup poll cpu terminal responsiveness flood):
#   STARTUP_RUNS=9 POLLS=31 CPU_RUNS=3 CPU_SECONDS=60 MEASURE_SECONDS=10 FLOOD_SECONDS=60 bench/run.sh
#   SECTIONS=startup bench/run.sh
# It installs what is missing (Debian), builds into build-bench/ (KV720_BENCH_BUILD_DIR) and
# runs the windows on a virtual display of its own.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BENCH_BUILD_DIR:-$ROOT_DIR/build-bench}
STARTUP_RUNS=${STARTUP_RUNS:-9}
SECTIONS=${SECTIONS:-startup poll cpu terminal responsiveness flood}
POLLS=${POLLS:-31}
CPU_RUNS=${CPU_RUNS:-3}
CPU_SECONDS=${CPU_SECONDS:-60}

# shellcheck source=common.sh
source "$ROOT_DIR/bench/common.sh"

median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan"; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Prints "ticks": utime + stime of a process, in clock ticks.
cpu_ticks() {
    sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

now_s() { date +%s.%N; }

bench_build bench-build.log kv720 kv720-sim bench_poll bench_terminal bench_startup bench_floor

APP=$BUILD_DIR/app/kv720
SIM=$BUILD_DIR/sim/kv720-sim
BENCH=$BUILD_DIR/bench
WORK=$(mktemp -d /tmp/kv720-bench.XXXXXX)
mkdir -m 700 "$WORK/runtime"
# Both programs start from the same empty settings and caches.
export XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/runtime
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# -noreset: between two programs no client is left, and a server resetting then drops the
# next program's connection half-way through its start.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
STARTED+=($!)
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$WORK/display")"

echo
echo "## Machine"
echo "nproc: $(nproc)"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "source: $(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')$(
    git -C "$ROOT_DIR" diff --quiet HEAD 2>/dev/null || echo ' with uncommitted changes')"
echo "kv720 on Qt $(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null)," \
    "CuteCom $(dpkg-query -W -f='${Version}' cutecom) on Qt $(dpkg-query -W -f='${Version}' libqt5core5a)"

wanted() { [[ " $SECTIONS " == *" $1 "* ]]; }

# --- 1. Start-up and memory against CuteCom ---
if wanted startup; then
echo
echo "## 1. Start-up to a mapped main window, to its first painted frame, and resident memory 1 s later (Xvfb, $STARTUP_RUNS runs each, interleaved, medians)"
CUTECOM=$(command -v cutecom)
# The floor: a bare Qt Widgets window on kv720's Qt.
FLOOR=$BENCH/bench_floor
run_startup() { # name program
    (cd "$WORK" && "$BENCH/bench_startup" --settle 1000 "$2") >>"$WORK/startup.$1" \
        2>>"$WORK/startup.log"
}
# A first start of each fills the caches of the disk and of fontconfig; it is not counted.
run_startup warmup "$APP"
run_startup warmup "$CUTECOM"
run_startup warmup "$FLOOR"
for run in $(seq "$STARTUP_RUNS"); do
    # Alternating who goes first evens out what one start leaves for the next.
    if [ $((run % 2)) -eq 1 ]; then
        run_startup kv720 "$APP"
        run_startup cutecom "$CUTECOM"
        run_startup floor "$FLOOR"
    else
        run_startup floor "$FLOOR"
        run_startup cutecom "$CUTECOM"
        run_startup kv720 "$APP"
    fi
done
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$WORK/startup.$2"; }
for name in kv720 cutecom floor; do
    ms=$(field startup_ms $name | median)
    frame=$(field frame_ms $name | median)
    mib=$(field rss_kib $name | median | awk '{ printf "%.2f", $1 / 1024 }')
    declare "START_MS_$name=$ms" "FRAME_MS_$name=$frame" "RSS_MIB_$name=$mib"
    printf '%-8s start-up %7.1f ms   first frame %7.1f ms   RSS %6.2f MiB\n' "$name" "$ms" \
        "$frame" "$mib"
    printf '         start-up runs: %s\n' "$(field startup_ms $name | tr '\n' ' ')"
    printf '         frame runs:    %s\n' "$(field frame_ms $name | tr '\n' ' ')"
    printf '         RSS runs (KiB): %s\n' "$(field rss_kib $name | tr '\n' ' ')"
done
awk -v a="$START_MS_kv720" -v b="$START_MS_cutecom" -v e="$FRAME_MS_kv720" \
    -v f="$FRAME_MS_cutecom" -v c="$RSS_MIB_kv720" -v d="$RSS_MIB_cutecom" \
    'BEGIN { printf "ratio kv720/CuteCom: start-up %.3f, first frame %.3f, RSS %.3f\n",
        a / b, e / f, c / d }'
awk -v a="$START_MS_floor" -v b="$START_MS_cutecom" -v e="$FRAME_MS_floor" \
    -v f="$FRAME_MS_cutecom" -v c="$RSS_MIB_floor" -v d="$RSS_MIB_cutecom" \
    'BEGIN { printf "ratio floor/CuteCom: start-up %.3f, first frame %.3f, RSS %.3f\n",
        a / b, e / f, c / d }'
# The machine's pace may change during a run and the medians then fall on different sides of
# it; the starts of one round ran within a second or two of each other, so their ratio does not.
round_ratio() { # name field: median over the rounds of name's figure over CuteCom's
    paste <(field "$2" "$1") <(field "$2" cutecom) | awk '$2 > 0 { print $1 / $2 }' | median
}
for name in kv720 floor; do
    printf 'median of the rounds'"'"' ratios, %s/CuteCom: start-up %.3f, first frame %.3f, RSS %.3f\n' \
        "$name" "$(round_ratio $name startup_ms)" "$(round_ratio $name frame_ms)" \
        "$(round_ratio $name rss_kib)"
done
fi

# --- 2. User interface blocked by one presence poll ---
if wanted poll; then
echo
echo "## 2. One presence poll against kv720-sim at 9600 Bd ($POLLS polls, medians)"
QT_QPA_PLATFORM=offscreen "$BENCH/bench_poll" --sim "$SIM" --polls "$POLLS" >"$WORK/poll.txt"
tail -n1 "$WORK/poll.txt"
poll_overheads=$(sed -n 's/.*overhead \(-\{0,1\}[0-9.]*\) ms.*/\1/p' "$WORK/poll.txt" | sort -g)
echo "overhead min/max: $(echo "$poll_overheads" | head -n1) / $(echo "$poll_overheads" | tail -n1) ms"
fi

# --- 3. CPU with the port open and the repeater answering ---
if wanted cpu; then
echo
echo "## 3. CPU over $CPU_SECONDS s, port open, repeater answering ($CPU_RUNS runs, medians)"
CLK_TCK=$(getconf CLK_TCK)
for run in $(seq "$CPU_RUNS"); do
    "$SIM" </dev/null >"$WORK/sim.out" 2>"$WORK/sim.err" &
    sim_pid=$!
    STARTED+=("$sim_pid")
    for _ in $(seq 100); do
        [ -s "$WORK/sim.out" ] && break
        sleep 0.1
    done
    device=$(head -n1 "$WORK/sim.out")
    (cd "$WORK" && exec "$APP") >"$WORK/app.log" 2>&1 &
    app_pid=$!
    STARTED+=("$app_pid")
    window=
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
    xdotool type --delay 20 "$device"
    xdotool key Return
    for _ in $(seq 100); do
        [ "$(grep -c 'rx C' "$WORK/sim.err" || true)" -ge 2 ] && break
        sleep 0.1
    done
    [ "$(grep -c 'rx C' "$WORK/sim.err" || true)" -ge 2 ] ||
        { echo "error: kv720 did not connect to $device" >&2; exit 1; }
    sleep 2
    t0=$(now_s) a0=$(cpu_ticks "$app_pid") s0=$(cpu_ticks "$sim_pid")
    p0=$(grep -c 'tx S\[' "$WORK/sim.err" || true)
    sleep "$CPU_SECONDS"
    t1=$(now_s) a1=$(cpu_ticks "$app_pid") s1=$(cpu_ticks "$sim_pid")
    p1=$(grep -c 'tx S\[' "$WORK/sim.err" || true)
    awk -v t="$t1 - $t0" -v a=$((a1 - a0)) -v s=$((s1 - s0)) -v hz="$CLK_TCK" \
        -v p=$((p1 - p0)) 'BEGIN { split(t, x, " - "); d = x[1] - x[2];
            printf "%.3f %.3f %d %.1f\n", 100 * a / hz / d, 100 * s / hz / d, p, d }' \
        >>"$WORK/cpu.txt"
    stop "$app_pid"
    stop "$sim_pid"
done
awk '{ printf "run %d: kv720 %.3f %%  kv720-sim %.3f %%  answered polls %d in %.1f s\n",
    NR, $1, $2, $3, $4 }' "$WORK/cpu.txt"
CPU_APP=$(awk '{ print $1 }' "$WORK/cpu.txt" | median)
CPU_SIM=$(awk '{ print $2 }' "$WORK/cpu.txt" | median)
echo "median: kv720 $CPU_APP % of a core, kv720-sim $CPU_SIM % of a core (target for kv720: < 1 %)"
fi

# --- 4. The terminal log ---
if wanted terminal; then
echo
echo "## 4. Terminal log: append per line and ProcessReply with echo"
# Repetitions of the two lengths take turns, so that a busy spell of the machine hits both.
QT_QPA_PLATFORM=offscreen "$BENCH/bench_terminal" --benchmark_enable_random_interleaving=true \
    2>/dev/null >"$WORK/terminal.txt"
grep -E '_median|_cv' "$WORK/terminal.txt" || true
# Columns of a median line: name, wall time, unit, CPU time of the thread, unit.
median_of() { grep "$1.*_median" "$WORK/terminal.txt" | awk -v c="$2" '{ print $c }'; }
awk -v a="$(median_of 'BM_AppendLine/lines:1000/' 2)" -v b="$(median_of 'BM_AppendLine/lines:50000/' 2)" \
    -v c="$(median_of 'BM_AppendLine/lines:1000/' 4)" -v d="$(median_of 'BM_AppendLine/lines:50000/' 4)" \
    -v r="$(median_of BM_ProcessReplyEcho 2)" -v q="$(median_of BM_ProcessReplyEcho 4)" 'BEGIN {
    printf "append one line (median of 5 x 500 appends): wall %.0f us at 1 000 lines, %.0f us at 50 000 (full), ratio %.2f\n", a, b, b / a
    printf "                                             CPU  %.0f us at 1 000 lines, %.0f us at 50 000 (full), ratio %.2f\n", c, d, d / c
    printf "ProcessReply + echo over 1 MiB of mixed traffic (median of 3): wall %.0f ms = %.3f MiB/s, CPU %.0f ms = %.3f MiB/s\n", r, 1000 / r, q, 1000 / q }'

echo "callgrind (instruction counts, repeatable; one run each):"
callgrind() { # name arguments...
    local name=$1
    shift
    QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --instr-atstart=no \
        --callgrind-out-file="$WORK/callgrind.$name" "$BENCH/bench_terminal" "$@" \
        >"$WORK/callgrind.$name.txt" 2>&1
    sed -n 's/^totals: *//p' "$WORK/callgrind.$name"
}
IR_1000=$(callgrind append1000 --callgrind-append 1000)
IR_50000=$(callgrind append50000 --callgrind-append 50000)
IR_REPLY=$(callgrind reply --callgrind-reply 65536)
REPLY_BYTES=$(sed -n 's/^bytes //p' "$WORK/callgrind.reply.txt")
awk -v a="$IR_1000" -v b="$IR_50000" -v r="$IR_REPLY" -v n="$REPLY_BYTES" 'BEGIN {
    printf "  append: %.0f Ir per line at 1 000 lines, %.0f at 50 000 (200 appends each), ratio %.3f\n", a / 200, b / 200, b / a
    printf "  ProcessReply + echo: %.0f Ir per byte over the first %d bytes of the traffic\n", r / n, n }'
fi

# --- 5. Responsiveness of the connected window under faults of the line ---
# Its own script (it runs on its own too), on a display of its own, from this build.
if wanted responsiveness; then
echo
KV720_BENCH_BUILD_DIR=$BUILD_DIR "$ROOT_DIR/bench/responsiveness.sh" |
    sed -e '1,/^## /{/^## /!d}' -e 's/^## Responsiveness/## 5. Responsiveness/' \
        -e '/^load average at end/d'
fi

# --- 6. The terminal under a flood, against CuteCom ---
# Its own script as well; its append figures are section 4's.
if wanted flood; then
echo
KV720_BENCH_BUILD_DIR=$BUILD_DIR "$ROOT_DIR/bench/terminal.sh" kv720 cutecom |
    sed -e '1,/^## /{/^## /!d}' -e 's/^## The terminal/## 6. The terminal/' \
        -e '/^load average at end/d'
fi

echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
