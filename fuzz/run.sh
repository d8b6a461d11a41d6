#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each in turn for the given time, starting from a scratch copy of its
# seeds. Stops non-zero at the first finding, which is left in build-fuzz/findings/<target>/.
# Usage: fuzz/run.sh [seconds per target, default 60] [target...]
set -euo pipefail

ROOT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FUZZ_DIR=$ROOT_DIR/fuzz
BUILD_DIR=${KV720_FUZZ_BUILD_DIR:-$ROOT_DIR/build-fuzz}
SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(settings_reply reply_lines int_reading language_file)

# Longest input per target: a reply line, a burst of replies, a typed number, a language file.
declare -A MAX_LEN=([settings_reply]=512 [reply_lines]=4096 [int_reading]=128 [language_file]=8192)
# Qt's caches grow now and then, which sets off libFuzzer's leak check after that input every
# time: for the targets with widgets leaks are looked for once, at the end.
declare -A LEAKS_EACH_RUN=([settings_reply]=1 [reply_lines]=1 [int_reading]=1 [language_file]=0)

# shellcheck source=../scripts/packages.sh
source "$ROOT_DIR/scripts/packages.sh"
if command -v dpkg-query >/dev/null 2>&1; then
    install_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
fi

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$ROOT_DIR" -B "$BUILD_DIR" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV720_FUZZ=ON -DBUILD_TESTING=OFF
fi
# The flag renderer runs during the build, instrumented: its exit must not count as a leak.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)" \
    --target "${TARGETS[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$FUZZ_DIR/lsan.supp:print_suppressions=0}

for target in "${TARGETS[@]}"; do
    [ -n "${MAX_LEN[$target]:-}" ] || { echo "error: no fuzz target '$target'" >&2; exit 2; }
    corpus=$BUILD_DIR/corpus/$target
    findings=$BUILD_DIR/findings/$target
    mkdir -p "$corpus" "$findings" "$BUILD_DIR/logs"
    cp "$FUZZ_DIR/corpus/$target/"* "$corpus/"
    args=(-max_total_time="$SECONDS_EACH" -max_len="${MAX_LEN[$target]}" -timeout=5
          -rss_limit_mb=2048 -detect_leaks="${LEAKS_EACH_RUN[$target]}" -print_final_stats=1
          -artifact_prefix="$findings/")
    [ -f "$FUZZ_DIR/$target.dict" ] && args+=(-dict="$FUZZ_DIR/$target.dict")
    echo "== fuzz_$target for ${SECONDS_EACH}s"
    if ! "$BUILD_DIR/fuzz/fuzz_$target" "${args[@]}" "$corpus" 2>&1 |
        tee "$BUILD_DIR/logs/$target.log"; then
        echo "fuzz_$target: finding in $findings/ (log: $BUILD_DIR/logs/$target.log);" \
            "replay with: $BUILD_DIR/fuzz/fuzz_$target <file>" >&2
        exit 1
    fi
done
echo "no findings"
