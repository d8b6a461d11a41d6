#!/usr/bin/env bash
# What the site benchmarks (site.sh, site512.sh) share, sourced once WORK is made: the two
# profiles, the failure count, medians, resetting the repeaters, and the end of the report.

# The simulators' factory settings, and a profile that differs from them in every field.
cat >"$WORK/factory.json" <<'JSON'
{"Mode": 1, "LineA": 0, "LineB": 1, "Baud": 9600, "Parity": 0, "DataBits": 8, "StopBits": 1, "TimeDelay": 1000, "Language": 0}
JSON
cat >"$WORK/profile.json" <<'JSON'
{"Mode": 2, "LineA": 2, "LineB": 0, "Baud": 19200, "Parity": 2, "DataBits": 7, "StopBits": 2, "TimeDelay": 500, "Language": 1}
JSON
FIELDS=9

FAILURES=0
APPLIED=0 # port runs of apply, to account for the simulators' traffic
fail() {
    echo "FAILED: $*" >&2
    FAILURES=$((FAILURES + 1))
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
range() { echo "$(sort -g "$1" | head -1)-$(sort -g "$1" | tail -1)"; }

# check_traffic RX TX WHO: an apply that changes every field: two polls (an empty line, then C)
# and one command a field received, one answer to each; the first check: one poll.
check_traffic() {
    echo "$3, warm-up and resets included: $1 lines received, $2 answers" \
        "(one a command and none repeated: $((APPLIED * (4 + FIELDS) + REPEATERS * 2)) and" \
        "$((APPLIED * (2 + FIELDS) + REPEATERS)))"
    [ "$1" -eq $((APPLIED * (4 + FIELDS) + REPEATERS * 2)) ] &&
        [ "$2" -eq $((APPLIED * (2 + FIELDS) + REPEATERS)) ] ||
        fail "$3 saw other traffic than one command a change and two polls a port"
}

# keep_odd NAME STDOUT STDERR CHANGES: what a run printed besides its CHANGES change lines, kept
# for the report.
keep_odd() {
    if [ -s "$3" ] || [ "$(wc -l <"$2")" -ne "$4" ]; then
        echo "--- $1 printed:" >>"$WORK/odd.txt"
        grep -v -- ' -> ' "$2" >>"$WORK/odd.txt" || true
        cat "$3" >>"$WORK/odd.txt"
    fi
}

# reset N: the site's first N repeaters back to factory settings (not timed); each script has
# its own check_output NAME PORTS-FILE STDOUT STDERR.
reset() {
    local rc=0
    "$CLI" --ports "$WORK/site$1.txt" apply "$WORK/factory.json" >"$WORK/out/reset.out" \
        2>"$WORK/out/reset.err" || rc=$?
    APPLIED=$((APPLIED + $1))
    [ "$rc" -eq 0 ] || fail "a reset of $1 exited $rc"
    check_output "a reset of $1" "$WORK/site$1.txt" "$WORK/out/reset.out" "$WORK/out/reset.err"
    sleep 0.2
}

# finish GOOD: what kv720-cli printed besides the changes, and the verdict.
finish() {
    if [ -s "$WORK/odd.txt" ]; then
        echo
        echo "## What kv720-cli printed besides the changes (count, line; the work folder as WORK)"
        grep -v '^--- ' "$WORK/odd.txt" | sed "s|$WORK|WORK|g" | sort | uniq -c | sort -rn |
            head -n 40
        echo "in: $(sed -n 's/^--- \(.*\) printed:$/\1/p' "$WORK/odd.txt" | tr '\n' ' ')"
    fi
    if [ "$FAILURES" -ne 0 ]; then
        echo "$FAILURES failures (see above)" >&2
        exit 1
    fi
    echo "$1"
}
