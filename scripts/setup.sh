#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), configures and builds.
# Sourced by run.sh and test.sh; leaves the build in $BUILD_DIR.
set -euo pipefail

ROOT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}

PACKAGES=(
    cmake g++ make
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev
    qt6-qpa-plugins libgl-dev
    iso-flags-svg
    # The windows' texts are laid out for Arial's widths; Liberation takes the same room.
    fonts-liberation2 fonts-dejavu-core
)

# shellcheck source=packages.sh
source "$ROOT_DIR/scripts/packages.sh"

# KV720_CMAKE_ARGS adds options to the first configure, KV720_BUILD_TARGETS builds only those
# targets (both blank-separated); scripts/soak.sh uses them for its sanitized build.
configure_and_build() {
    local args targets=()
    read -r -a args <<<"${KV720_CMAKE_ARGS:-}"
    if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
        cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}"
    fi
    if [ -n "${KV720_BUILD_TARGETS:-}" ]; then
        read -r -a targets <<<"$KV720_BUILD_TARGETS"
        targets=(--target "${targets[@]}")
    fi
    cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)" "${targets[@]}"
}

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "note: not a Debian system; install Qt 6 (Widgets, SerialPort, Svg) and CMake yourself" >&2
else
    install_packages "${PACKAGES[@]}"
fi
configure_and_build
