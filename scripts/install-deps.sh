#!/usr/bin/env bash
# Installs the Debian packages that Sorvane needs, skipping those already
# present. Runs apt-get as root, or through sudo.
#
#   (no flag)  building the plug-ins, the tools and the demo (scripts/build.sh)
#   --tests    and everything scripts/test.sh runs: the test and benchmark
#              libraries, the LV2 hosts, JACK and Ardour, the virtual display,
#              clang and llvm for the sanitizers and fuzzers, and the
#              cross builds it ends with (--arm64, --windows)
#   --arm64    and what scripts/build-arm64.sh needs: on x86-64 the cross
#              compiler, the target's libraries through Debian's multiarch
#              and qemu's user mode; on arm64 the native test libraries
#   --windows  and what scripts/build-windows.sh needs: the MinGW-w64 cross
#              compiler, zlib built for Windows, GoogleTest's source (built
#              with the suites) and Wine with its fonts
set -euo pipefail

tests=false
arm64=false
windows=false
while [ $# -gt 0 ]; do
    case $1 in
        --tests) tests=true arm64=true windows=true ;;
        --arm64) arm64=true ;;
        --windows) windows=true ;;
        *) echo "install-deps.sh: unknown option $1 (use --tests, --arm64 or --windows)" >&2; exit 2 ;;
    esac
    shift
done

# The libraries the plug-in and the tools link: for the host, and with
# :arm64 for the cross build.
libraries=(
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
    libebur128-dev
)

# The libraries only the tests and benchmarks link, likewise.
test_libraries=(libgtest-dev libbenchmark-dev liblilv-dev libxtst-dev)

# dpkg-dev and file are what CPack's Debian package needs (dpkg-shlibdeps, and
# telling the binaries apart); the fonts are for the demo's chart.
packages=(
    build-essential cmake pkg-config ccache patch
    juce-modules-source lv2-dev libgl-dev libcli11-dev
    "${libraries[@]}"
    dpkg-dev file fonts-dejavu-core
)

# The hosts the LV2 tests run the bundle in, with a plain LV2 plug-in to
# measure it against; a virtual display and window manager for the window
# tests; clang and llvm for the sanitizers and fuzzers.
if $tests; then
    packages+=(
        "${test_libraries[@]}"
        lilv-utils sordi jalv jackd2 ardour lv2-examples
        xvfb xauth openbox xdotool x11-apps
        clang libclang-rt-14-dev llvm
    )
fi

cross_arm64=false
if $arm64; then
    if [ "$(uname -m)" = aarch64 ]; then
        packages+=("${test_libraries[@]}")
    else
        cross_arm64=true
        packages+=(
            g++-aarch64-linux-gnu qemu-user
            "${libraries[@]/%/:arm64}"
            "${test_libraries[@]/%/:arm64}"
        )
    fi
fi

if $windows; then
    packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 fonts-wine)
fi

declare -A seen
missing=()
for package in "${packages[@]}"; do
    [ -z "${seen[$package]:-}" ] || continue
    seen[$package]=1
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All needed packages are installed."
    exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

if $cross_arm64 && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
fi

"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
