#!/usr/bin/env bash
# What the built programs load when no network port is named: the window, started with a
# serial port in its settings, and kv720-cli watching a simulated repeater on a
# pseudo-terminal. Read from each running process's own maps:
#   libraries.sh <kv720> <kv720-cli> <kv720-sim>
set -uo pipefail
WINDOW=$1 CLI=$2 SIM=$3
WORK=$(mktemp -d)
PIDS=()
WINDOW_PID='' XVFB_RUN_PID=''
cleanup() {
    # The window first: xvfb-run then ends its display itself; ended by a signal, it would
    # leave the display server running.
    if [ -n "$WINDOW_PID" ]; then
        kill "$WINDOW_PID" 2>/dev/null
        if [ -n "$XVFB_RUN_PID" ]; then
            for _ in $(seq 50); do
                kill -0 "$XVFB_RUN_PID" 2>/dev/null || break
                sleep 0.1
            done
        fi
    fi
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
failed=0
fail() { echo "libraries: $*" >&2; failed=1; }

# Network, Kerberos, proxies, TLS: nothing of it belongs to a start without a network port;
# nor image formats beyond the PNG built into Qt.
UNWANTED='libQt6Network|libgssapi|libkrb5|libk5crypto|libproxy|libssl|libcrypto|/tls/|/networkinformation/|/imageformats/'

# waits <seconds> <command...>: until the command succeeds.
waits() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# check <name> <pid> <library that must be there>
check() {
    local maps
    maps=$(grep -oE '/[^ ]+\.so[^ ]*' "/proc/$2/maps" | sort -u)
    # The reading itself is checked by a library that must be there.
    grep -q "$3" <<<"$maps" || fail "$1: $3 not among its maps - are they read?"
    local found
    found=$(grep -E "$UNWANTED" <<<"$maps")
    [ -z "$found" ] || fail "$1 loaded at start: $(tr '\n' ' ' <<<"$found")"
}

coproc SIMULATOR { exec "$SIM" --fast --link "$WORK/kv720" 2>/dev/null; }
PIDS+=("$SIMULATOR_PID")
waits 20 test -e "$WORK/kv720" || { echo "libraries: the simulator did not start" >&2; exit 1; }

# kv720-cli: the port open and answered, the process still there.
"$CLI" --port "$WORK/kv720" monitor >"$WORK/monitor.out" 2>&1 &
CLI_PID=$!
PIDS+=("$CLI_PID")
opened() { ls -l "/proc/$CLI_PID/fd" 2>/dev/null | grep -q '/dev/pts/'; }
if waits 20 opened; then
    sleep 0.5
    check kv720-cli "$CLI_PID" libQt6SerialPort
else
    fail "kv720-cli did not open $WORK/kv720: $(cat "$WORK/monitor.out")"
fi

# The window, a second after its start (a message box is made ahead by then), its last port
# a serial one.
mkdir -p "$WORK/config/kv720"
printf '[port]\nname=%s\nopen=true\n' "$WORK/kv720" >"$WORK/config/kv720/kv720.conf"
# On X as a user runs it, when a virtual display is there.
if command -v xvfb-run >/dev/null; then
    XDG_CONFIG_HOME=$WORK/config xvfb-run -a env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
        "$WINDOW" >"$WORK/window.out" 2>&1 &
    XVFB_RUN_PID=$!
    PIDS+=("$XVFB_RUN_PID")
    waits 20 pgrep -f -x "$WINDOW" >/dev/null
    WINDOW_PID=$(pgrep -f -x "$WINDOW" | head -n1)
    PLATFORM=libqxcb
else
    XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=offscreen "$WINDOW" >"$WORK/window.out" 2>&1 &
    WINDOW_PID=$!
    PLATFORM=libqoffscreen
fi
PIDS+=("$WINDOW_PID")
platform() { grep -q "platforms/$PLATFORM" "/proc/$WINDOW_PID/maps" 2>/dev/null; }
if waits 20 platform; then
    sleep 2
    if kill -0 "$WINDOW_PID" 2>/dev/null; then
        check kv720 "$WINDOW_PID" libQt6Widgets
    else
        fail "kv720 ended: $(cat "$WORK/window.out")"
    fi
else
    fail "kv720 did not start: $(cat "$WORK/window.out")"
fi

[ "$failed" -eq 0 ] && echo "libraries: nothing loaded for a network port nor for images"
exit "$failed"
