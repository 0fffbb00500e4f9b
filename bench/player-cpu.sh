#!/usr/bin/env bash
# The player's cost while it shows a face: runs mimlet-player on the sample face under a
# private Xvfb, with a private PulseAudio null sink as the sound output, for 10 s and prints its CPU use (% of one core) and its frame intervals
# (median and minimum, from the frame log that MIMLET_FRAME_LOG asks the player for).
# Targets: at most 5 % of one core, median 41-42 ms, no interval under 41 ms.
#   bench/player-cpu.sh BUILD_DIR
#   QT_SCALE_FACTOR=2 bench/player-cpu.sh BUILD_DIR   # the same on a screen of twice the density
set -euo pipefail
build=${1:-build}
seconds=10

. "$(dirname "$0")/private-session.sh"
player_bench_start player-cpu "$build"

# At a pixel ratio above 1 the dialog grows with it: the screen leaves room for twice its size.
screen=640x480x24
if [ -n "${QT_SCALE_FACTOR:-}" ] && [ "${QT_SCALE_FACTOR}" != 1 ]; then
    screen=1600x1000x24
fi
private_session_start "$work" "$screen"
mkdir -m 0700 "$work/run"

# Messages go to stderr: a message box would stop the face.
DISPLAY=$display XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb MIMLET_MESSAGES=stderr \
    PULSE_SERVER="$pulse_server" \
    MIMLET_FRAME_LOG="$work/frames" "$player" "$face" >"$work/player.log" 2>&1 &
player_pid=$!
sleep 2 # start-up and first paint are not measured

ticks() { awk '{print $14 + $15}' "/proc/$player_pid/stat"; }
hz=$(getconf CLK_TCK)
start_ticks=$(ticks)
start_lines=$(wc -l <"$work/frames")
[ -s "$work/player.log" ] && sed 's/^/player-cpu: the player said: /' "$work/player.log"
sleep "$seconds"
end_ticks=$(ticks)
kill "$player_pid"
wait "$player_pid" 2>/dev/null || true
player_pid=""

awk -v a="$start_ticks" -v b="$end_ticks" -v hz="$hz" -v s="$seconds" -v r="${QT_SCALE_FACTOR:-1}" \
    'BEGIN { printf "player-cpu: %.1f %% of one core over %d s (pixel ratio %s)\n", 100 * (b - a) / hz / s, s, r }'
tail -n +"$((start_lines + 1))" "$work/frames" |
    awk 'NR > 1 { d = ($1 - prev + 4294967296) % 4294967296; print d } { prev = $1 }' |
    sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "player-cpu: no frames"; exit 1 }
        printf "player-cpu: %d frame intervals, median %d ms, min %d ms, max %d ms\n",
               NR, v[int((NR + 1) / 2)], v[1], v[NR] }'
