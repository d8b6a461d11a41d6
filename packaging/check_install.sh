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

for page in kv720 kv720-cli kv720-sim; do
    gzip -t "share/man/man1/$page.1.gz" || fail "share/man/man1/$page.1.gz is not gzip"
done
gzip -t share/doc/kv720/changelog.Debian.gz || fail "the changelog is not gzip"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    share/doc/kv720/copyright || fail "share/doc/kv720/copyright is not machine-readable"

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate share/applications/kv720.desktop || fail "the desktop entry is invalid"
fi

unexpected=$(find . \( -type f -o -type l \) ! \( \
    -path ./bin/kv720 -o -path ./bin/kv720-cli -o -path ./bin/kv720-sim \
    -o -path ./lib/kv720/kv720 -o -path ./lib/kv720/kv720-cli -o -path ./lib/kv720/kv720-sim \
    -o -path './lib/kv720/*.lng.xml' \
    -o -path ./share/applications/kv720.desktop \
    -o -path ./share/icons/hicolor/scalable/apps/kv720.svg \
    -o -path ./share/man/man1/kv720.1.gz -o -path ./share/man/man1/kv720-cli.1.gz \
    -o -path ./share/man/man1/kv720-sim.1.gz \
    -o -path ./share/doc/kv720/copyright -o -path ./share/doc/kv720/changelog.Debian.gz \))
[ -z "$unexpected" ] || fail "unexpected files installed:"$'\n'"$unexpected"
empty=$(find . -type d -empty)
[ -z "$empty" ] || fail "empty folders installed:"$'\n'"$empty"
echo "install_tree: layout as expected"
