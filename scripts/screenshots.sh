#!/usr/bin/env bash
# Renders both windows (the main one connected to the simulated repeater) and the device
# pictures to PNG, at 96 and at 144 dpi, in English:
#   scripts/screenshots.sh [folder] [language file]   (default: docs/images, english)
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}
OUT=${1:-$ROOT_DIR/docs/images}
LANGUAGE=${2:-$ROOT_DIR/languages/english.lng.xml}
source "$ROOT_DIR/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
SIM="$BUILD_DIR/sim/kv720-sim"
"$BUILD_DIR/tools/kv720-shots" "$OUT" "$LANGUAGE" "$SIM"
QT_SCALE_FACTOR=1.5 "$BUILD_DIR/tools/kv720-shots" "$OUT/144dpi" "$LANGUAGE" "$SIM"
