#!/usr/bin/env bash
# install_packages PKG...: installs the Debian packages of the list that are missing, as root
# or through sudo. Sourced by the build, benchmark, fuzzing and packaging scripts.

# What building the programs needs.
BUILD_PACKAGES=(
    cmake g++ make
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev
    qt6-qpa-plugins libgl-dev
    iso-flags-svg
)
# What running them and the tests needs besides: the windows' texts are laid out for Arial's
# widths, which Liberation Sans shares (the package depends on it as well).
RUN_PACKAGES=(fonts-liberation2 fonts-dejavu-core)
# The tests besides (test.sh): the network line is tried against the real ser2net, which they
# run themselves on loopback, so its system service (which needs systemd) plays no part;
# appstreamcli validates the AppStream metainfo; the programs' libraries are read from the
# window on a virtual X display, as a user runs it; the Ansible collection is run by Debian's
# ansible-playbook.
TEST_PACKAGES=(ser2net appstream xvfb xauth ansible-core)
# The benchmarks (bench/): Google Benchmark, the X client that times the windows, a virtual
# display, valgrind for instruction counts, and CuteCom to compare with.
BENCH_PACKAGES=(
    pkg-config libbenchmark-dev libxcb1-dev libxcb-damage0-dev libpng-dev
    valgrind xvfb xdotool x11-utils cutecom time
)
# The fuzz targets (fuzz/): clang with libFuzzer and the sanitizers' runtime.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# Making the Debian package (scripts/package.sh).
PACKAGE_PACKAGES=(dpkg-dev lintian)

install_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "error: these packages are missing and you are not root (no sudo either):" \
                "${missing[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    # A fresh machine may have empty package lists.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "${missing[@]}"
}
