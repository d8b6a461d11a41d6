#!/usr/bin/env bash
# The terminal under a flood. kv720's main window, connected to kv720-sim at 9600 Bd with its
# terminal shown beside it, and then CuteCom on a simulator of its own, are fed the same lines:
#   1. "flood on" for FLOOD_SECONDS (60): junk lines ("noise 1234") at the line's pace, the
#      simulator's fastest at 9600 Bd (about 80 lines a second), into an empty log;
#   2. "lines 50000": the log fills at once (at the pseudo-terminal's speed, far past the
#      line's), watched for FILL_SECONDS (20); once the program is idle, its VmRSS. kv720's
#      log is saved (Ctrl+S) and counted; a fill it did not log in full is sent once more;
#   3. "flood on" again for FLOOD_SECONDS, into the full log; then VmRSS and VmHWM (which
#      include the saving of the full log).
# Throughout, bench_responsiveness pings the main window (_NET_WM_PING every 5 ms): the longest
# round trip is the longest stall of the event loop, which the terminal shares. kv720's log is
# also saved after 1 and after 3 and its numbered lines are checked for gaps. Last,
# bench_terminal times one appended line at 1 000 and at 50 000 lines (offscreen, one settling
# and one paint of the view per line), also in instructions under callgrind. About three
# minutes a program, one and a half for the appends:
#   bench/terminal.sh                     all: kv720 cutecom append
#   bench/terminal.sh kv720 append        the parts named
# It installs what is missing (Debian), builds into build-bench/ (KV720_BENCH_BUILD_DIR), runs
# the programs on a virtual display of its own and leaves screenshots (at the end of each
# phase), the saved logs and the programs' output in build-bench/terminal/.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BENCH_BUILD_DIR:-$ROOT_DIR/build-bench}
FLOOD_SECONDS=${FLOOD_SECONDS:-60}
FILL_SECONDS=${FILL_SECONDS:-20}
FILL_LINES=${FILL_LINES:-50000}
SETTLE_SECONDS=${SETTLE_SECONDS:-2}

PARTS=(kv720 cutecom append)
[ $# -gt 0 ] && PARTS=("$@")
for part in "${PARTS[@]}"; do
    case $part in
    kv720 | cutecom | append) ;;
    *)
        echo "usage: $0 [kv720] [cutecom] [append]" >&2
        exit 2
        ;;
    esac
done

# shellcheck source=common.sh
source "$ROOT_DIR/bench/common.sh"

bench_build terminal-build.log kv720 kv720-sim bench_responsiveness bench_terminal \
    bench_modemlines

APP=$BUILD_DIR/app/kv720
SIM=$BUILD_DIR/sim/kv720-sim
PINGER=$BUILD_DIR/bench/bench_responsiveness
MODEM_LINES=$BUILD_DIR/bench/libbench_modemlines.so
OUT=$BUILD_DIR/terminal
mkdir -p "$OUT"
WORK=$(mktemp -d /tmp/kv720-bench.XXXXXX)
mkdir -m 700 "$WORK/runtime"
export XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/runtime
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
CLK_TCK=$(getconf CLK_TCK)

cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
memory_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
polls() { grep -c 'rx C' "$1" || true; }

# wait_for COMMAND...: until it succeeds, at most 10 s.
wait_for() {
    local _
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# wait_idle PID: until the process uses under a tenth of a core over a second, at most 60 s.
wait_idle() {
    local before after _
    for _ in $(seq 60); do
        before=$(cpu_ticks "$1")
        sleep 1
        after=$(cpu_ticks "$1")
        [ $((after - before)) -le $((CLK_TCK / 10)) ] && return 0
    done
    return 1
}

# shown_windows PID: the process's mapped windows (no window manager: the root's children).
shown_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }

# -noreset: between two programs no client is left, and a server resetting then drops the
# next program's connection half-way through its start.
ON_DISPLAY=
[[ " ${PARTS[*]} " == *" kv720 "* || " ${PARTS[*]} " == *" cutecom "* ]] && ON_DISPLAY=yes
if [ -n "$ON_DISPLAY" ]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" \
        2>"$OUT/xvfb.log" &
    STARTED+=($!)
    wait_for test -s "$WORK/display"
    DISPLAY=":$(head -n1 "$WORK/display")"
    export DISPLAY
fi

# start_sim NAME: a simulator with its link at $WORK/port.NAME; commands go to $SIM_IN.
start_sim() {
    local name=$1
    rm -f "$WORK/sim.in" "$WORK/sim.out"
    mkfifo "$WORK/sim.in"
    "$SIM" --link "$WORK/port.$name" <"$WORK/sim.in" >"$WORK/sim.out" 2>"$OUT/$name.sim.log" &
    SIM_PID=$!
    STARTED+=("$SIM_PID")
    # Stays open for the whole run: the simulator reads its commands from it.
    exec {SIM_IN}>"$WORK/sim.in"
    wait_for test -s "$WORK/sim.out"
}

stop_sim() {
    echo quit >&"$SIM_IN"
    exec {SIM_IN}>&-
    wait "$SIM_PID" 2>/dev/null || true
}

# watch_loop NAME PHASE SECONDS: pings the main window; the result line goes to $WORK/NAME.PHASE.
# The screenshot is taken after the measured time, by a short second run: reading the whole
# screen keeps the X server busy long enough to delay a ping.
watch_loop() {
    local keep=()
    [ -n "${TERMINAL_WINDOW:-}" ] && keep=(--keep "$TERMINAL_WINDOW")
    "$PINGER" --pid "$PROGRAM_PID" --window "$MAIN_WINDOW" "${keep[@]}" --seconds "$3" \
        >"$WORK/$1.$2" || { echo "error: $1, $2: $(cat "$WORK/$1.$2")" >&2; exit 1; }
    "$PINGER" --pid "$PROGRAM_PID" --window "$MAIN_WINDOW" "${keep[@]}" --seconds 0.3 \
        --shot-at 0 --shot "$OUT/$1-$2.png" >/dev/null || true
}

# save_log FILE: kv720's log through its own "Save log" (Ctrl+S in the terminal).
save_log() {
    local file=$1 dialog=
    rm -f "$file"
    xdotool windowfocus --sync "$TERMINAL_WINDOW" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+s
    find_dialog() {
        dialog=$(shown_windows "$PROGRAM_PID" | grep -vx -e "$MAIN_WINDOW" -e "$TERMINAL_WINDOW" |
            head -n1)
        [ -n "$dialog" ]
    }
    wait_for find_dialog || { echo "warning: no save dialog" >&2; return 0; }
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 5 "$file"
    xdotool key Return
    wait_for test -s "$file" || echo "warning: the log was not saved to $file" >&2
    # The dialog gone and the program idle again before anything is timed.
    wait_for eval '! shown_windows "$PROGRAM_PID" | grep -qx "$dialog"' || true
}

# check_log FILE: what the saved log holds of the simulator's numbered lines ("noise N" of the
# flood, "line N" of the fill), kind by kind: the numbers from the first to the last whole line,
# how many are there as whole lines, and the missing ones, alone (a line a read cut in two,
# logged as two pieces) or in runs. A cut line may still read as a whole one ("noise 65" of
# "noise 651"): the numbers only grow, so one that does not is counted with the pieces.
check_log() {
    [ -s "$1" ] || { echo "not saved"; return; }
    # A line: 23 characters of date and time, two spaces, the text.
    # The repeater's prompt ">" comes with no line end, so the line after it starts with it.
    awk '
        { t = substr($0, 26); if (t ~ /^>./) t = substr(t, 2) }
        match(t, /^(noise|line) [0-9]+$/) {
            split(t, w, " "); k = w[1]; n = w[2] + 0
            if (k in last && n <= last[k]) { pieces++; next }
            whole[k]++
            if (k in last) {
                gap = n - last[k] - 1
                if (gap == 1) single[k]++
                else if (gap > 1) { runs[k]++; inruns[k] += gap; if (gap > most[k]) most[k] = gap }
            } else first[k] = n
            last[k] = n
            next
        }
        t ~ /^S\[.*\]$/ || t == ">" || t ~ / — / { other++; next }
        { pieces++ }
        END {
            printf "%d lines, %d pieces of cut lines, %d others", NR, pieces, other
            for (k in whole)
                printf "; \"%s\" %d to %d: %d whole, %d missing (%d alone, %d in %d runs, the longest %d)",
                    k, first[k], last[k], whole[k], last[k] - first[k] + 1 - whole[k],
                    single[k], inruns[k], runs[k], most[k]
            printf "\n"
        }' "$1"
}

# run_program NAME: the three phases against one program.
run_program() {
    local name=$1 port=$WORK/port.$1 t0 t1
    start_sim "$name"
    TERMINAL_WINDOW=
    if [ "$name" = kv720 ]; then
        (cd "$WORK" && exec "$APP") >"$OUT/kv720.log" 2>&1 &
        PROGRAM_PID=$!
        STARTED+=("$PROGRAM_PID")
        main_window() { MAIN_WINDOW=$(shown_windows "$PROGRAM_PID" | head -n1); [ -n "$MAIN_WINDOW" ]; }
        wait_for main_window || { echo "error: kv720 showed no window" >&2; exit 1; }
        # As a user would: the port box has the focus at start; type the path, press Enter.
        xdotool windowfocus --sync "$MAIN_WINDOW" 2>/dev/null || true
        sleep 0.5
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 20 "$port"
        xdotool key Return
        connected() { [ "$(polls "$OUT/$name.sim.log")" -ge 2 ]; }
        wait_for connected || { echo "error: kv720 did not connect to $port" >&2; exit 1; }
        # "Terminal", the button right of "Open" (353, 8; 84 × 25 at 96 dpi).
        xdotool mousemove --window "$MAIN_WINDOW" 395 20 click 1
        terminal_window() {
            TERMINAL_WINDOW=$(shown_windows "$PROGRAM_PID" | grep -vx "$MAIN_WINDOW" | head -n1)
            [ -n "$TERMINAL_WINDOW" ]
        }
        wait_for terminal_window || { echo "error: the terminal did not show" >&2; exit 1; }
        # Side by side, neither covering the other (there is no window manager to place them).
        xdotool windowmove --sync "$MAIN_WINDOW" 0 0
        xdotool windowmove --sync "$TERMINAL_WINDOW" 690 0
    else
        # The session CuteCom opens with: the simulator's link at 9600 Bd 8N1.
        mkdir -p "$XDG_CONFIG_HOME/CuteCom"
        printf '[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n1\\Device=%s\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n1\\name=Default\nsize=1\n' \
            "$port" >"$XDG_CONFIG_HOME/CuteCom/CuteCom5.conf"
        (cd "$WORK" && LD_PRELOAD=$MODEM_LINES exec cutecom) >"$OUT/cutecom.log" 2>&1 &
        PROGRAM_PID=$!
        STARTED+=("$PROGRAM_PID")
        main_window() { MAIN_WINDOW=$(shown_windows "$PROGRAM_PID" | head -n1); [ -n "$MAIN_WINDOW" ]; }
        wait_for main_window || { echo "error: CuteCom showed no window" >&2; exit 1; }
        xdotool windowmove --sync "$MAIN_WINDOW" 0 0
        xdotool windowfocus --sync "$MAIN_WINDOW" 2>/dev/null || true
        sleep 0.5
        xdotool key --clearmodifiers alt+o # "Open"
        local device
        device=$(readlink -f "$port")
        opened() {
            local fd
            for fd in "/proc/$PROGRAM_PID/fd/"*; do
                [ "$(readlink "$fd")" = "$device" ] && return 0
            done
            return 1
        }
        wait_for opened || { echo "error: CuteCom did not open $port" >&2; exit 1; }
    fi
    sleep "$SETTLE_SECONDS"
    memory_kib "$PROGRAM_PID" VmRSS >"$WORK/$name.rss0"

    # 1. The flood into an empty log.
    t0=$(cpu_ticks "$PROGRAM_PID")
    echo "flood on" >&"$SIM_IN"
    watch_loop "$name" flood "$FLOOD_SECONDS"
    t1=$(cpu_ticks "$PROGRAM_PID")
    echo "flood off" >&"$SIM_IN"
    echo $((t1 - t0)) >"$WORK/$name.cpu.flood"
    memory_kib "$PROGRAM_PID" VmRSS >"$WORK/$name.rss.flood"
    sleep 1
    [ "$name" = kv720 ] && save_log "$OUT/kv720-flood.log"

    # 2. The log filled at once; memory once the program has taken it all (before kv720 saves
    # it: saving takes memory of its own). A fill kv720 did not log in full is told and sent
    # once more, so that the memory is that of a full log.
    local attempt logged
    : >"$WORK/$name.fills"
    for attempt in 1 2; do
        wait_idle "$PROGRAM_PID" || true
        t0=$(cpu_ticks "$PROGRAM_PID")
        echo "lines $FILL_LINES" >&"$SIM_IN"
        watch_loop "$name" fill "$FILL_SECONDS"
        wait_idle "$PROGRAM_PID" || echo "warning: $name still busy after the fill" >&2
        t1=$(cpu_ticks "$PROGRAM_PID")
        echo $((t1 - t0)) >"$WORK/$name.cpu.fill"
        memory_kib "$PROGRAM_PID" VmRSS >"$WORK/$name.rss.full"
        [ "$name" = kv720 ] || break
        save_log "$OUT/kv720-fill-$attempt.log"
        logged=$(awk 'substr($0, 26) ~ /^>?line [0-9]+$/ { n++ } END { print n + 0 }' \
            "$OUT/kv720-fill-$attempt.log" 2>/dev/null || echo 0)
        echo "attempt $attempt: $logged of the $FILL_LINES lines logged," \
            "$(cat "$WORK/$name.fill"), CPU $((t1 - t0)) ticks" >>"$WORK/$name.fills"
        if [ "$logged" -ge "$FILL_LINES" ]; then
            break
        fi
    done

    # 3. The flood into the full log.
    t0=$(cpu_ticks "$PROGRAM_PID")
    echo "flood on" >&"$SIM_IN"
    watch_loop "$name" flood-full "$FLOOD_SECONDS"
    t1=$(cpu_ticks "$PROGRAM_PID")
    echo "flood off" >&"$SIM_IN"
    echo $((t1 - t0)) >"$WORK/$name.cpu.flood-full"
    memory_kib "$PROGRAM_PID" VmRSS >"$WORK/$name.rss.flood-full"
    memory_kib "$PROGRAM_PID" VmHWM >"$WORK/$name.hwm"
    sleep 1
    [ "$name" = kv720 ] && save_log "$OUT/kv720-full.log"
    shown_windows "$PROGRAM_PID" | grep -c . >"$WORK/$name.windows" || true

    stop "$PROGRAM_PID"
    stop_sim
}

field() { sed -n "s/\(^\|.* \)$1=\([^ ]*\).*/\2/p" "$2"; }
mib() { awk '{ printf "%.1f", $1 / 1024 }' "$1"; }
core() { awk -v t="$(cat "$1")" -v hz="$CLK_TCK" -v s="$2" 'BEGIN { printf "%.1f", 100 * t / hz / s }'; }

echo
echo "## The terminal under a flood"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "source: $(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')$(
    git -C "$ROOT_DIR" diff --quiet HEAD 2>/dev/null || echo ' with uncommitted changes')," \
    "nproc $(nproc), load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$ON_DISPLAY" ]; then
    echo "flood ${FLOOD_SECONDS} s, fill ${FILL_LINES} lines watched ${FILL_SECONDS} s"
fi

PROGRAMS=()
for part in "${PARTS[@]}"; do
    [ "$part" = append ] && continue
    run_program "$part"
    PROGRAMS+=("$part")
done

if [ ${#PROGRAMS[@]} -gt 0 ]; then
    echo
    printf '| %-7s | %-34s | %-34s | %-34s | %-25s |\n' "Program" \
        "Flood, empty log: stall / median" "Fill: stall / CPU" "Flood, full log: stall / median" \
        "RSS: start, flood, full, after, peak (MiB)"
    printf '|%s|%s|%s|%s|%s|\n' "---------" "------------------------------------" \
        "------------------------------------" "------------------------------------" \
        "---------------------------"
    for name in "${PROGRAMS[@]}"; do
        printf '| %-7s | %-34s | %-34s | %-34s | %-25s |\n' "$name" \
            "$(field stall_ms "$WORK/$name.flood") ms / $(field median_ms "$WORK/$name.flood") ms, $(field stalls "$WORK/$name.flood") > 20 ms, CPU $(core "$WORK/$name.cpu.flood" "$FLOOD_SECONDS") %" \
            "$(field stall_ms "$WORK/$name.fill") ms / $(awk -v t="$(cat "$WORK/$name.cpu.fill")" -v hz="$CLK_TCK" 'BEGIN { printf "%.2f", t / hz }') s" \
            "$(field stall_ms "$WORK/$name.flood-full") ms / $(field median_ms "$WORK/$name.flood-full") ms, $(field stalls "$WORK/$name.flood-full") > 20 ms, CPU $(core "$WORK/$name.cpu.flood-full" "$FLOOD_SECONDS") %" \
            "$(mib "$WORK/$name.rss0"), $(mib "$WORK/$name.rss.flood"), $(mib "$WORK/$name.rss.full"), $(mib "$WORK/$name.rss.flood-full"), $(mib "$WORK/$name.hwm")"
    done
    echo
    for name in "${PROGRAMS[@]}"; do
        for phase in flood fill flood-full; do
            echo "$name $phase: $(cat "$WORK/$name.$phase")"
        done
        echo "$name windows shown at the end: $(cat "$WORK/$name.windows")"
        if [ -s "$WORK/$name.fills" ]; then
            sed "s/^/$name fill, /" "$WORK/$name.fills"
        fi
    done
    if [[ " ${PROGRAMS[*]} " == *" kv720 "* ]]; then
        echo "kv720 log after the first flood: $(check_log "$OUT/kv720-flood.log")"
        echo "kv720 log at the end:            $(check_log "$OUT/kv720-full.log")"
    fi
    echo "Screenshots at the end of each phase, the saved logs and the programs' output: $OUT/"
fi

if [[ " ${PARTS[*]} " == *" append "* ]]; then
    echo
    echo "Append one line (bench_terminal, offscreen; the view settles and paints once a line):"
    # Repetitions of the two lengths take turns, so that a busy spell of the machine hits both.
    QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_terminal" --benchmark_filter=BM_AppendLine \
        --benchmark_enable_random_interleaving=true 2>/dev/null >"$WORK/append.txt"
    grep -E '_median|_cv' "$WORK/append.txt" || true
    median_of() { grep "$1.*_median" "$WORK/append.txt" | awk -v c="$2" '{ print $c }'; }
    awk -v a="$(median_of 'lines:1000/' 2)" -v b="$(median_of 'lines:50000/' 2)" \
        -v c="$(median_of 'lines:1000/' 4)" -v d="$(median_of 'lines:50000/' 4)" 'BEGIN {
        printf "median of 5 x 500 appends: wall %.0f us at 1 000 lines, %.0f us at 50 000, ratio %.3f\n", a, b, b / a
        printf "                           CPU  %.0f us at 1 000 lines, %.0f us at 50 000, ratio %.3f\n", c, d, d / c }'
    # Instructions (callgrind), repeatable where the times scatter with the machine's load.
    for lines in 1000 50000; do
        QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --instr-atstart=no \
            --callgrind-out-file="$WORK/callgrind.$lines" "$BUILD_DIR/bench/bench_terminal" \
            --callgrind-append "$lines" >"$WORK/callgrind.$lines.txt" 2>&1
    done
    awk -v a="$(sed -n 's/^totals: *//p' "$WORK/callgrind.1000")" \
        -v b="$(sed -n 's/^totals: *//p' "$WORK/callgrind.50000")" 'BEGIN {
        printf "callgrind, 200 appends each: %.0f Ir a line at 1 000 lines, %.0f at 50 000, ratio %.3f\n", a / 200, b / 200, b / a }'
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
