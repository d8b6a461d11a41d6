#!/usr/bin/env bash
# The bash completion of kv720-cli, driven as bash drives it, against the program's own usage:
#   completion.sh <completion file> <kv720-cli>
set -uo pipefail
COMPLETION=$1 CLI=$2
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
failed=0
fail() { echo "cli_completion: $*" >&2; failed=1; }

# shellcheck source=/dev/null
source "$COMPLETION" || { echo "cli_completion: $COMPLETION does not load" >&2; exit 1; }
[[ $(complete -p kv720-cli) == "complete -F _kv720_cli kv720-cli" ]] ||
    fail "kv720-cli is completed by: $(complete -p kv720-cli)"

# Outside a completion bash refuses compopt; what the completion asks of it is kept instead.
# shellcheck disable=SC2317
compopt() { OPTIONS+=" $*"; }

# A program whose port list has descriptions with blanks and TABs in them, and a port in a
# folder of files.
mkdir "$SCRATCH/here" && touch "$SCRATCH/here/kv720-link"
printf '%s\t%s\n' /dev/ttyUSB0 $'FTDI FT232R, serial A1 B2\tmore' \
    /dev/serial/by-id/usb-Maker_Cable-if00-port0 'Maker Cable' \
    "$SCRATCH/here/usb-port0" 'listed, yet no file' >"$SCRATCH/ports.txt"
# shellcheck disable=SC2016
printf '#!/bin/sh\n[ "$1" = ports ] && exec cat "%s"\nexit 2\n' "$SCRATCH/ports.txt" \
    >"$SCRATCH/fake-cli"
chmod +x "$SCRATCH/fake-cli"

# complete_line <line>: what the completion offers with the cursor at the end of <line>,
# sorted, one a line, in REPLY_TEXT; OPTIONS holds its compopt calls. The line is cut into
# COMP_WORDS as bash does: at blanks, and around runs of = and :, which are word breaks too.
complete_line() {
    local line=$1 token rest
    COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
    COMP_WORDS=()
    for token in $line; do
        while [[ $token =~ ^([^=:]*)([=:]+)(.*)$ ]]; do
            [ -n "${BASH_REMATCH[1]}" ] && COMP_WORDS+=("${BASH_REMATCH[1]}")
            COMP_WORDS+=("${BASH_REMATCH[2]}")
            token=${BASH_REMATCH[3]}
        done
        [ -n "$token" ] && COMP_WORDS+=("$token")
    done
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    # What readline replaces: the word after the last break.
    local text=${COMP_WORDS[COMP_CWORD]}
    [[ $text =~ ^[=:]+$ ]] && text=""
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    OPTIONS="" COMPREPLY=()
    _kv720_cli "${COMP_WORDS[0]}" "$text" "$prev"
    REPLY_TEXT=$(printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d')
}

# expect <line> <offers, blank-separated> [<compopt options>]
expect() {
    local want
    want=$(tr -s '[:space:]' '\n' <<<"$2" | sort -u | sed '/^$/d')
    complete_line "$1"
    [ "$REPLY_TEXT" = "$want" ] ||
        fail "'$1' offers [$(paste -sd' ' <<<"$REPLY_TEXT")], not [$(paste -sd' ' <<<"$want")]"
    [ "${OPTIONS# }" = "${3:-}" ] || fail "'$1' asks for compopt '${OPTIONS# }', not '${3:-}'"
}

# The commands and options are the program's: all that its usage names.
usage=$("$CLI" --help) || fail "$CLI --help failed"
commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\).*/\1/p' <<<"$usage")
options=$(grep -o -- '--[a-z]\+' <<<"$usage" | sort -u)
if [ -z "$commands" ] || [ -z "$options" ]; then
    fail "no commands or options in: $usage"
fi
expect "kv720-cli " "$commands"
expect "kv720-cli --" "$options"
# Of the fields, those that can be set: all but the read-only one.
fields=$(sed -n '/^Fields/,/^$/{/read-only/d;s/^  \([A-Za-z]\+\) .*/\1=/p}' <<<"$usage")
expect "kv720-cli --port /dev/ttyUSB0 set " "$fields"

# Once the command stands, options come before or after it; an option's value is no command.
expect "kv720-cli --wait 200 --port show s" "save set show"
expect "kv720-cli --port /dev/ttyUSB0 monitor --" \
    "--help --port --ports --timestamps --version --wait"
expect "kv720-cli --port=/dev/ttyUSB0 set ba" "Baud=" "-o nospace"
expect "kv720-cli --port /dev/ttyUSB0 set baud=1 line" "LineA= LineB="
expect "kv720-cli --port /dev/ttyUSB0 set Baud=" ""
expect "kv720-cli --wait " ""

# Files: readline's own completion, which quotes names as the shell needs them.
expect "kv720-cli --port /dev/ttyUSB0 apply " "" "-o default"
expect "kv720-cli --ports=" "" "-o default"
expect "kv720-cli --ports site.txt save " "" "-o default"
expect "kv720-cli --port /dev/ttyUSB0 check site.json " ""

# The ports: the first field of each line that "ports" prints, and the network schemes.
fake=$SCRATCH/fake-cli
expect "$fake --port " "/dev/ttyUSB0 /dev/serial/by-id/usb-Maker_Cable-if00-port0
    $SCRATCH/here/usb-port0 rfc2217:// tcp://"
# A path that the list leaves out, such as a simulator's symlink, beside those it lists.
expect "$fake --port $SCRATCH/here/" "$SCRATCH/here/kv720-link $SCRATCH/here/usb-port0" \
    "-o filenames"
(cd "$SCRATCH/here" && expect "$fake --port ./kv" "./kv720-link" "-o filenames") || failed=1
expect "$fake --port r" "rfc2217://" "-o nospace"
# After "tcp:" bash replaces only what follows the colon.
expect "$fake --port tcp:" "//" "-o nospace"
expect "$fake --port=tc" "tcp://" "-o nospace"
# The real program's list, whatever this machine has.
real=$("$CLI" ports | cut -f1) || fail "$CLI ports failed"
expect "$CLI --port " "$real rfc2217:// tcp://"

[ "$failed" -eq 0 ] && echo "cli_completion: as expected"
exit "$failed"
