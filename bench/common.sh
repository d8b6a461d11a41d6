#!/usr/bin/env bash
# What the benchmark scripts share: the packages, a record of the processes they start (ended
# on exit, with the work folder WORK), and the benchmark build.
# shellcheck source=../scripts/packages.sh
source "$ROOT_DIR/scripts/packages.sh"

STARTED=()
cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${STARTED[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    [ -n "${WORK:-}" ] && rm -rf "$WORK"
}
trap cleanup EXIT

stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# bench_build LOG TARGET...: installs what is missing and builds the targets into $BUILD_DIR
# with the benchmarks on; on failure shows the end of the log and exits.
bench_build() {
    local log=$BUILD_DIR/$1
    shift
    install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    echo "Building into $BUILD_DIR (log: $log)"
    mkdir -p "$BUILD_DIR"
    if ! { cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV720_BENCH=ON \
        -DBUILD_TESTING=OFF &&
        cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)" --target "$@"; } \
        >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        exit 1
    fi
}
