#!/usr/bin/env bash
# Renders both windows and the device pictures to PNG, at 96 and at 144 dpi:
#   scripts/screenshots.sh [folder] [language file]     (default folder: docs/images)
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}
OUT=${1:-$ROOT_DIR/docs/images}
source "$ROOT_DIR/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
"$BUILD_DIR/tools/kv720-shots" "$OUT" ${2:+"$2"}
QT_SCALE_FACTOR=1.5 "$BUILD_DIR/tools/kv720-shots" "$OUT/144dpi" ${2:+"$2"}
