#!/usr/bin/env bash
# Builds the tool when needed (the program and its language files, nothing else) and starts it.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}
export KV720_BUILD_TARGETS=kv720
source "$ROOT_DIR/scripts/setup.sh"
exec "$BUILD_DIR/app/kv720" "$@"
