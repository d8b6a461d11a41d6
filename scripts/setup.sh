#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), configures and builds.
# Sourced by run.sh and test.sh; leaves the build in $BUILD_DIR.
set -euo pipefail

ROOT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}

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

# test.sh sets WITH_TEST_PACKAGES (not exported, so the scripts its tests run do not see it).
if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "note: not a Debian system; install Qt 6 (Widgets, SerialPort, Svg) and CMake yourself" >&2
    if [ -n "${WITH_TEST_PACKAGES:-}" ]; then
        echo "note: some tests also need ser2net (they skip without it)" >&2
    fi
else
    install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" \
        ${WITH_TEST_PACKAGES:+"${TEST_PACKAGES[@]}"}
fi
configure_and_build
