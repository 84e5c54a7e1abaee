#!/usr/bin/env bash
# Runs a command on a virtual X display with a window manager running, as on
# any desktop where a host opens plug-in windows (JUCE expects the window
# manager's atoms to exist).
set -euo pipefail

if [ -z "${SORVANE_DISPLAY_READY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" env SORVANE_DISPLAY_READY=1 "$0" "$@"
fi

openbox --sm-disable > /dev/null 2>&1 &
window_manager=$!
trap 'kill "$window_manager" 2> /dev/null || true' EXIT
sleep 1

"$@"
