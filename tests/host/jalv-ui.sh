#!/usr/bin/env bash
# Opens Sorvane's editor in jalv.gtk3, as a user does, and drives it with
# xdotool: jalv starts with Drive at the value given, the Drive knob is
# dragged upwards, and jalv saves its state (its port values and the
# plug-in's). Leaves in OUT_DIR: before.xwd and after.xwd (the window before
# and after the drag) and state/ (jalv's saved state).
#
# Usage: jalv-ui.sh PLUGIN_URI DRIVE OUT_DIR, with LV2_PATH, JACK_DEFAULT_SERVER
# and DISPLAY set; the JACK server must be running.
set -euo pipefail

uri=$1 drive=$2 out=$3
mkdir -p "$out"

jalv.gtk3 -s -c "drive=$drive" "$uri" > "$out/jalv.log" 2>&1 &
jalv=$!
trap 'status=$?; kill "$jalv" 2> /dev/null || true; [ "$status" = 0 ] || cat "$out/jalv.log"' EXIT

# jalv's window, once it has settled: it maps more than one on the way, and
# a search that meets one going away fails.
findWindow() {
    for _ in $(seq 100); do
        window=$(xdotool search --name '^Sorvane$' 2> /dev/null | tail -1) || true

        if [ -n "$window" ] && xdotool getwindowgeometry "$window" > /dev/null 2>&1; then
            return 0
        fi

        sleep 0.2
    done

    return 1
}

# A picture of the window. Under load jalv may still swap its window after
# the first one has settled, so the capture finds it again and tries anew.
capture() {
    for _ in $(seq 5); do
        findWindow && xwd -id "$window" -silent > "$1" 2> /dev/null && return 0
        sleep 1
    done

    return 1
}

findWindow
sleep 2
capture "$out/before.xwd"

# The editor (800 x 400) fills the bottom of jalv's window, below its menu
# bar; the Drive knob's centre is at (166, 169) in the editor.
eval "$(xdotool getwindowgeometry --shell "$window")"
knobX=$((X + 166)) knobY=$((Y + HEIGHT - 400 + 169))
xdotool mousemove "$knobX" "$knobY" mousedown 1 sleep 0.2 \
        mousemove "$knobX" $((knobY - 30)) sleep 0.2 \
        mousemove "$knobX" $((knobY - 60)) sleep 0.2 mouseup 1
sleep 1
capture "$out/after.xwd"

# File > Save State: a folder name, then accept.
xdotool windowactivate --sync "$window" key ctrl+s
sleep 1.5
xdotool type --delay 20 "$out/state"
sleep 0.5
xdotool key Return
sleep 1
xdotool key Return

for _ in $(seq 50); do
    [ -s "$out/state/state.ttl" ] && break
    sleep 0.1
done

test -s "$out/state/state.ttl"
