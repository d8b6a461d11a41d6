#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the layout:
#   check_install.sh <cmake> <build folder> <scratch prefix>
set -euo pipefail
CMAKE=$1 BUILD=$2 PREFIX=$3
SOURCE=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$PREFIX"
"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >/dev/null
cd "$PREFIX"

fail() { echo "install_tree: $*" >&2; exit 1; }

for program in kv720 kv720-cli kv720-sim; do
    [ -L "bin/$program" ] || fail "bin/$program is not a symlink"
    # Relative, so the tree still works when packaged or moved.
    [ "$(readlink "bin/$program")" = "../lib/kv720/$program" ] ||
        fail "bin/$program points to $(readlink "bin/$program")"
    if [ ! -x "lib/kv720/$program" ] || [ -L "lib/kv720/$program" ]; then
        fail "lib/kv720/$program is not an executable file"
    fi
    # A run path would reach outside the system's libraries.
    if command -v readelf >/dev/null 2>&1; then
        dynamic=$(readelf -d "lib/kv720/$program")
        if grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
            fail "lib/kv720/$program carries a run path"
        fi
    fi
done
for language in english cesky; do
    [ -f "lib/kv720/$language.lng.xml" ] || fail "lib/kv720/$language.lng.xml is missing"
done

# Through the symlink, as a user starts it.
bin/kv720-sim --help >/dev/null || fail "bin/kv720-sim --help failed"
bin/kv720-cli --help >/dev/null || fail "bin/kv720-cli --help failed"
bin/kv720 --version >/dev/null || fail "bin/kv720 --version failed"
# Without a display the installed program names what it needs; advice for a checkout
# (xvfb-run ./run.sh) would make no sense here.
status=0
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bin/kv720 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "bin/kv720 without a display ended with $status"
grep -q "desktop session" <<<"$message" || fail "bin/kv720 without a display said: $message"
if grep -q "xvfb-run" <<<"$message"; then
    fail "the installed bin/kv720 gives a checkout's advice: $message"
fi

COLLECTION=share/ansible/collections/ansible_collections/kv720/site
for file in galaxy.yml meta/runtime.yml plugins/modules/profile.py \
    plugins/modules/settings_info.py plugins/action/profile.py \
    plugins/module_utils/kv720_cli.py plugins/doc_fragments/cli.py; do
    [ -f "$COLLECTION/$file" ] || fail "$COLLECTION/$file is missing"
done
# Where Debian's Ansible looks: the installed tree alone must give the modules' documentation.
if command -v ansible-doc >/dev/null 2>&1; then
    for module in profile settings_info; do
        ANSIBLE_COLLECTIONS_PATH=$PREFIX/share/ansible/collections ansible-doc \
            "kv720.site.$module" >/dev/null 2>&1 || fail "ansible-doc kv720.site.$module failed"
    done
fi

for page in kv720 kv720-cli kv720-sim; do
    gzip -t "share/man/man1/$page.1.gz" || fail "share/man/man1/$page.1.gz is not gzip"
done
gzip -t share/doc/kv720/changelog.Debian.gz || fail "the changelog is not gzip"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    share/doc/kv720/copyright || fail "share/doc/kv720/copyright is not machine-readable"
# The licence the package states is LICENSE's, word for word (copyright indents it by a
# blank and writes an empty line as " .").
words() { tr -s '[:space:]' ' ' | sed 's/^ //; s/ $//'; }
license=$(sed -n '/^License: Expat$/,/^$/{/^ /{s/^ //;s/^\.$//;p}}' share/doc/kv720/copyright |
    words)
[ "$license" = "$(sed '1,/^Copyright (c)/d' "$SOURCE/LICENSE" | words)" ] ||
    fail "the Expat licence in share/doc/kv720/copyright is not LICENSE's text"
grep -q '^Copyright: 2026 the kv720 authors$' share/doc/kv720/copyright ||
    fail "share/doc/kv720/copyright names other authors"
grep -q '^License: public-domain$' share/doc/kv720/copyright ||
    fail "share/doc/kv720/copyright says nothing of the flag images"

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate share/applications/kv720.desktop || fail "the desktop entry is invalid"
fi
metainfo=share/metainfo/invalid.example.kv720.metainfo.xml
[ -f "$metainfo" ] || fail "$metainfo is missing"
grep -q '<launchable type="desktop-id">kv720.desktop</launchable>' "$metainfo" ||
    fail "$metainfo does not launch share/applications/kv720.desktop"
# The tree as a software centre reads it: the metainfo with its desktop entry and icon.
if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate-tree --no-net . >/dev/null || {
        appstreamcli validate-tree --no-net . >&2
        fail "appstreamcli rejects the installed metainfo"
    }
fi

# bash-completion finds a completion by the command's name.
completion=share/bash-completion/completions/kv720-cli
[ -f "$completion" ] || fail "$completion is missing"
registered=$(bash --norc --noprofile -c 'source "$1" && complete -p kv720-cli' _ "$completion") ||
    fail "$completion does not load in bash"
[[ $registered == "complete -F "*" kv720-cli" ]] ||
    fail "$completion registers: $registered"

unexpected=$(find . \( -type f -o -type l \) ! \( \
    -path ./bin/kv720 -o -path ./bin/kv720-cli -o -path ./bin/kv720-sim \
    -o -path ./lib/kv720/kv720 -o -path ./lib/kv720/kv720-cli -o -path ./lib/kv720/kv720-sim \
    -o -path './lib/kv720/*.lng.xml' \
    -o -path ./share/applications/kv720.desktop \
    -o -path ./share/metainfo/invalid.example.kv720.metainfo.xml \
    -o -path ./share/bash-completion/completions/kv720-cli \
    -o -path ./share/icons/hicolor/scalable/apps/kv720.svg \
    -o -path ./share/man/man1/kv720.1.gz -o -path ./share/man/man1/kv720-cli.1.gz \
    -o -path ./share/man/man1/kv720-sim.1.gz \
    -o -path ./share/doc/kv720/copyright -o -path ./share/doc/kv720/changelog.Debian.gz \
    -o -path "./$COLLECTION/*" \))
[ -z "$unexpected" ] || fail "unexpected files installed:"$'\n'"$unexpected"
empty=$(find . -type d -empty)
[ -z "$empty" ] || fail "empty folders installed:"$'\n'"$empty"
echo "install_tree: layout as expected"
