#!/usr/bin/env bash
# Builds everything when needed and runs the whole test suite headless.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}
# setup.sh installs the tests' own packages (TEST_PACKAGES) as well, before it builds.
WITH_TEST_PACKAGES=1
source "$ROOT_DIR/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
exec ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
