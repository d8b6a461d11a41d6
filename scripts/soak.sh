#!/usr/bin/env bash
# The fault soak: builds the main window and the simulator with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan (once; later runs reuse it) and runs tst_soak.
#   scripts/soak.sh [seconds] [seed]     (default 60 seconds and a random seed)
# Exits non-zero on any failure of the soak or report of a sanitizer.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-60}
SEED=${2:-}

# The build folder and targets go to setup.sh through its environment; a KV720_BUILD_DIR
# meant for the normal build (e.g. from test.sh) must not leak in.
export KV720_BUILD_DIR=${KV720_SOAK_BUILD_DIR:-$ROOT_DIR/build-asan}
export KV720_CMAKE_ARGS=-DKV720_SANITIZE=ON
export KV720_BUILD_TARGETS="tst_soak kv720-sim"
if [ -f "$KV720_BUILD_DIR/CMakeCache.txt" ] &&
    ! grep -q '^KV720_SANITIZE:BOOL=ON$' "$KV720_BUILD_DIR/CMakeCache.txt"; then
    cmake -S "$ROOT_DIR" -B "$KV720_BUILD_DIR" -DKV720_SANITIZE=ON
fi
SUPPRESSIONS=$ROOT_DIR/tests/soak/lsan.supp
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$SUPPRESSIONS:print_suppressions=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# setup.sh runs the sanitized flag renderer during the build, so the options above hold there.
# shellcheck source=setup.sh
source "$ROOT_DIR/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen
# The run's timeline and the simulator's log, for a failure to be looked into.
LOG=$KV720_BUILD_DIR/soak-${SECONDS_TO_RUN}s.log
ARGS=(--seconds "$SECONDS_TO_RUN" --log "$LOG")
[ -n "$SEED" ] && ARGS+=(--seed "$SEED")
STATUS=0
"$KV720_BUILD_DIR/tests/soak/tst_soak" "${ARGS[@]}" || STATUS=$?
[ "$STATUS" -eq 0 ] || echo "soak: failed (status $STATUS); the run's log: $LOG" >&2
exit "$STATUS"
