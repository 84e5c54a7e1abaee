#!/usr/bin/env bash
# Runs a program from the aarch64 build (build-arm64/) on this machine, under
# qemu's user mode, with the arm64 libraries found:
#
#     scripts/run-arm64.sh build-arm64/tools/sorvane-render --plugin \
#         build-arm64/Sorvane_artefacts/Release/VST3/Sorvane.vst3 in.wav out.wav
#
# The libraries are Debian's :arm64 packages (scripts/build-arm64.sh installs
# them); with libc6:arm64 the loader is at its usual path and qemu needs no
# prefix. Without it, the cross toolchain's C library stands in. On an arm64
# machine the program simply runs. SORVANE_QEMU names another emulator.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 PROGRAM [ARGS...]" >&2
    exit 2
fi

if [ "$(uname -m)" = aarch64 ]; then
    exec "$@"
fi

emulator=${SORVANE_QEMU:-qemu-aarch64}

if ! command -v "$emulator" > /dev/null; then
    echo "$0: $emulator not found (Debian package qemu-user; scripts/build-arm64.sh installs it)" >&2
    exit 127
fi

if [ -z "${QEMU_LD_PREFIX:-}" ] && [ ! -e /lib/ld-linux-aarch64.so.1 ]; then
    export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
fi

exec "$emulator" "$@"
