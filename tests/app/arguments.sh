#!/usr/bin/env bash
# The program's command line and its word without a display, as run from the build tree:
#   arguments.sh <kv720> <version>
set -uo pipefail
PROGRAM=$1 VERSION=$2
OUT=$(mktemp) ERR=$(mktemp)
trap 'rm -f "$OUT" "$ERR"' EXIT
failed=0
fail() { echo "program_arguments: $*" >&2; failed=1; }

# matches <file> <pattern>: a line matches, or "-" for nothing at all.
matches() {
    if [ "$2" = - ]; then [ ! -s "$1" ]; else grep -qE "$2" "$1"; fi
}

# expect <status> <stdout pattern> <stderr pattern> -- <arguments...>; no display at all.
expect() {
    local status=$1 out=$2 err=$3
    shift 4
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$PROGRAM" "$@" >"$OUT" 2>"$ERR"
    local got=$?
    [ "$got" -eq "$status" ] || fail "'$*' ended with $got, not $status"
    matches "$OUT" "$out" || fail "'$*' printed on stdout: $(cat "$OUT")"
    matches "$ERR" "$err" || fail "'$*' printed on stderr: $(cat "$ERR")"
}

expect 0 '^Usage: kv720 \[--help \| --version\]$' - -- --help
expect 0 "^kv720 ${VERSION//./\\.}\$" - -- --version
expect 2 - "^kv720: unexpected argument '--port'\$" -- --port
expect 2 - "^Usage: kv720" -- --port
expect 2 - "^kv720: unexpected argument 'extra'\$" -- --help extra
expect 2 - "needs a desktop session" --
# From a checkout, how to run it without a desktop.
expect 2 - "xvfb-run -a \./run\.sh" --
[ "$failed" -eq 0 ] && echo "program_arguments: as expected"
exit "$failed"
