#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the layout:
#   check_install.sh <cmake> <build folder> <scratch prefix>
set -euo pipefail
CMAKE=$1 BUILD=$2 PREFIX=$3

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

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate share/applications/kv720.desktop || fail "the desktop entry is invalid"
fi

unexpected=$(find . \( -type f -o -type l \) ! \( \
    -path ./bin/kv720 -o -path ./bin/kv720-cli -o -path ./bin/kv720-sim \
    -o -path ./lib/kv720/kv720 -o -path ./lib/kv720/kv720-cli -o -path ./lib/kv720/kv720-sim \
    -o -path ./share/man/man1/kv720-cli.1 \
    -o -path './lib/kv720/*.lng.xml' \
    -o -path ./share/applications/kv720.desktop \
    -o -path ./share/icons/hicolor/scalable/apps/kv720.svg \))
[ -z "$unexpected" ] || fail "unexpected files installed:"$'\n'"$unexpected"
empty=$(find . -type d -empty)
[ -z "$empty" ] || fail "empty folders installed:"$'\n'"$empty"
echo "install_tree: layout as expected"
