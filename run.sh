#!/usr/bin/env bash
# Builds the tool when needed and starts it.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${KV720_BUILD_DIR:-$ROOT_DIR/build}
source "$ROOT_DIR/scripts/setup.sh"
exec "$BUILD_DIR/app/kv720" "$@"
