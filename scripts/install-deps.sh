#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Sorvane need,
# skipping those already present. Runs apt-get as root, or through sudo.
set -euo pipefail

# --arm64: also what the cross build for 64-bit ARM needs (scripts/build-arm64.sh):
# the cross compiler and the target's libraries, installed beside the host's
# through Debian's multiarch.
arm64_packages=()
if [ "${1:-}" = --arm64 ]; then
    shift
    arm64_packages=(
        g++-aarch64-linux-gnu
        libasound2-dev:arm64 libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64
        libxext-dev:arm64 libxrandr-dev:arm64 libxinerama-dev:arm64 libxcursor-dev:arm64
        libxcomposite-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64
        libflac-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64
        libgtest-dev:arm64 libbenchmark-dev:arm64 libebur128-dev:arm64 liblilv-dev:arm64
    )
fi

packages=(
    build-essential cmake pkg-config ccache git patch
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev libgl-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
    libgtest-dev libbenchmark-dev
    libcli11-dev libebur128-dev
    liblilv-dev lilv-utils lv2-dev sordi jalv jackd2 xdotool x11-apps
    xvfb xauth openbox
    clang libclang-rt-14-dev llvm
    dpkg-dev file fonts-dejavu-core qemu-user
    "$@"
)
packages+=("${arm64_packages[@]}")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All build dependencies are installed."
    exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

if [ ${#arm64_packages[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
fi

"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
