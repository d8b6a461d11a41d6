#!/usr/bin/env bash
# Builds the Debian package into the build folder, e.g. build/kv720_1.3.0.0_amd64.deb:
#   scripts/package.sh
# Install it with: apt-get install ./build/kv720_*.deb
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}
source "$ROOT_DIR/scripts/setup.sh"
if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "error: a Debian package is built on Debian only" >&2
    exit 1
fi
# Only packaging needs dpkg-shlibdeps, so the build's list stays without it.
install_packages dpkg-dev
cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)"
cd "$BUILD_DIR"
rm -f kv720_*.deb
cpack -G DEB
ls "$BUILD_DIR"/kv720_*.deb
