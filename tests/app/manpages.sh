#!/usr/bin/env bash
# Every option, command and field that kv720-sim and kv720-cli list in their --help has an
# entry in its manual page:
#   manpages.sh <man folder> <kv720-sim> <kv720-cli>
set -uo pipefail
MAN=$1 SIM=$2 CLI=$3
failed=0
fail() { echo "manual_pages: $*" >&2; failed=1; }

# The words of the page's entries: the line after each .TP, without fonts and quotes.
entries() {
    sed -n '/^\.TP/{n;p}' "$1" | sed 's/^\.[A-Z]* //; s/\\-/-/g; s/\\f[BIPR]//g; s/"//g' |
        tr -s ' |[]' '\n' | sed '/^$/d' | sort -u
}

# check <page> <usage> <names...>
check() {
    local page=$1 name words
    shift
    words=$(entries "$MAN/$page")
    [ -n "$*" ] || fail "no names found in the usage for $page"
    for name; do
        grep -qxF -- "$name" <<<"$words" || fail "$page has no entry for $name"
    done
}

usage=$("$SIM" --help) || fail "$SIM --help failed"
# Options and commands are the indented words that begin their lines.
sim_options=$(sed -n '/^Options:/,/^$/s/^  \(--[a-z-]*\).*/\1/p' <<<"$usage")
sim_commands=$(sed -n '/^Commands/,/^[^ ]/s/^  \([a-z][a-z-]*\).*/\1/p' <<<"$usage")
# shellcheck disable=SC2086
check kv720-sim.1 $sim_options $sim_commands
for command in errors error-flood lines line; do
    grep -qxF "$command" <<<"$sim_commands" || fail "kv720-sim --help lists no $command"
done

usage=$("$CLI" --help) || fail "$CLI --help failed"
cli_commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\).*/\1/p' <<<"$usage")
cli_options=$(grep -o -- '--[a-z]\+' <<<"$usage" | sort -u)
cli_fields=$(sed -n '/^Fields/,/^$/s/^  \([A-Za-z]\+\) .*/\1/p' <<<"$usage")
# shellcheck disable=SC2086
check kv720-cli.1 $cli_options $cli_commands $cli_fields

[ "$failed" -eq 0 ] && echo "manual_pages: every option, command and field has its entry"
exit "$failed"
