#!/usr/bin/env bash
# Builds the Debian package, e.g. build-package/kv720_1.3.0.0-1_amd64.deb, and checks it with
# lintian:
#   scripts/package.sh
# Install it with: sudo apt-get install ./build-package/kv720_*.deb
# Its own build folder (KV720_PACKAGE_BUILD_DIR), without the tests, with Debian's hardening
# flags.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_PACKAGE_BUILD_DIR:-$ROOT_DIR/build-package}
if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "error: a Debian package is built on Debian only" >&2
    exit 1
fi

# shellcheck source=packages.sh
source "$ROOT_DIR/scripts/packages.sh"
# Only packaging needs dpkg-buildflags and dpkg-shlibdeps (dpkg-dev) and lintian.
install_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# Given on each configure, so that they hold in a build folder made before.
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
# Symbols bound at start, so that the relocation table can be made read-only as a whole.
LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DCMAKE_STRIP="$ROOT_DIR/packaging/strip.sh" \
    -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)"
cd "$BUILD_DIR"
rm -f kv720_*.deb
cpack -G DEB
PACKAGE=$(ls "$BUILD_DIR"/kv720_*.deb)
echo "Checking $PACKAGE with lintian"
# Any tag it prints, the informational ones included, fails the build. (As root it also says
# that it would rather not run so: that is no finding.)
status=0
lintian --display-info --fail-on error,warning,info "$PACKAGE" >"$BUILD_DIR/lintian.log" 2>&1 ||
    status=$?
if [ "$status" -ne 0 ] || grep -q '^[A-Z]: ' "$BUILD_DIR/lintian.log"; then
    cat "$BUILD_DIR/lintian.log" >&2
    echo "error: lintian has findings on $PACKAGE (also in $BUILD_DIR/lintian.log)" >&2
    exit 1
fi
echo "lintian: no findings"
echo "$PACKAGE"
