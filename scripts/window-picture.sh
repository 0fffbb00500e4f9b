#!/usr/bin/env bash
# Draws the README's picture of the player's window, docs/window.png: the player built in
# BUILD_DIR shows the first sample face on a private X server, under openbox so that the
# window has its title bar; ImageMagick's import takes the screen and crops it to the window
# with its frame. No sound server: the mouth rests, as in a quiet room.
#   scripts/window-picture.sh BUILD_DIR [OUT.png]
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(realpath -m "${2:-$(dirname "$0")/../docs/window.png}")
for tool in Xvfb openbox import xwininfo; do
    command -v "$tool" >/dev/null || { echo "window-picture.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

mkdir -m 700 "$work/run"
# Started in the samples' folder, so the location box shows the face's name, not the build's.
(cd "$build/samples" && XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
    PULSE_SERVER="unix:$work/none" MIMLET_MESSAGES=stderr QT_QPA_PLATFORM=xcb \
    exec "$build/bin/mimlet-player" sample-1.mf) >"$work/player.log" 2>&1 &
pids+=($!)
# The window, then a few frames of the face.
for _ in $(seq 100); do
    xwininfo -name "ZORVAN - Mimlet Player" >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 3

# The frame openbox put round the window: from the window up its parents to the root's child.
window=$(xwininfo -name "ZORVAN - Mimlet Player" | awk '/Window id:/ {print $4}')
while :; do
    tree=$(xwininfo -id "$window" -tree)
    parent=$(awk '/Parent window id:/ {print $4}' <<<"$tree")
    root=$(awk '/Root window id:/ {print $4}' <<<"$tree")
    [ "$parent" = "$root" ] && break
    window=$parent
done
frame=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^  Width/ {w=$2} /^  Height/ {h=$2} END {print w "x" h "+" x "+" y}')
import -window root -crop "$frame" +repage "$out"
echo "window-picture.sh: wrote $out ($frame)"
