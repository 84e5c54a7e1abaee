#!/usr/bin/env bash
# Runs a program from the Windows build (build-windows/) on this machine,
# under Wine, in a Wine prefix of the build's own:
#
#     scripts/run-windows.sh build-windows/tools/sorvane-render.exe --plugin \
#         build-windows/Sorvane_artefacts/Release/VST3/Sorvane.vst3 in.wav out.wav
#
# Paths may be given as this machine writes them: Wine's Z: drive is its root
# folder. The prefix is SORVANE_WINEPREFIX, by default wine-prefix/ in the
# build folder (SORVANE_WINDOWS_BUILD_DIR, default build-windows); the first
# run creates it, in about ten seconds. Wine's own messages are kept quiet
# unless WINEDEBUG says otherwise.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 PROGRAM [ARGS...]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${SORVANE_WINDOWS_BUILD_DIR:-build-windows}
case $build_dir in
    /*) ;;
    *) build_dir="$root/$build_dir" ;;
esac

if ! command -v wine > /dev/null; then
    echo "$0: wine not found (Debian packages wine and wine64; scripts/build-windows.sh installs them)" >&2
    exit 127
fi

export WINEPREFIX=${SORVANE_WINEPREFIX:-$build_dir/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs .NET or a browser, and Wine would
# otherwise offer to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# One program makes the prefix; any other started meanwhile waits for it.
mkdir -p "$WINEPREFIX"
(
    flock 9
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
        wine wineboot --init > /dev/null 2>&1
        wineserver --wait
    fi
) 9> "$WINEPREFIX/.made.lock"

exec wine "$@"
