#!/usr/bin/env bash
# The player's cost while the face animates, with and without the face window: runs
# mimlet-player on the sample face under a private Xvfb (1920 x 1080) with a private PulseAudio
# null sink, 10 s each, and prints its CPU use (% of one core), its frame intervals (median and
# minimum, from MIMLET_FRAME_LOG) and its memory (VmRSS at the end), and beside them the X
# server's CPU use meanwhile (what showing the frames costs the desktop), for
#   the main dialog alone,
#   the dialog and a 512 x 512 face window         (goal: at most 3 % in all),
#   the dialog and a 1920 x 1080 face window       (goal: at most 12 % in all).
# The face window shows its key colour (no compositing manager runs); the frames are the same
# work over a transparent background.
#   bench/face-window-cpu.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
seconds=10

. "$(dirname "$0")/private-session.sh"
player_bench_start face-window-cpu "$build"

private_session_start "$work" 1920x1080x24
hz=$(getconf CLK_TCK)

# measure LABEL [PLACE]: one run; PLACE (x y width height) opens the face window there.
measure() {
    local label=$1 place=${2:-}
    local run="$work/run-$RANDOM"
    mkdir -p -m 0700 "$run/runtime" "$run/config/mimlet"
    local args=("$face")
    if [ -n "$place" ]; then
        printf '[faceWindow]\nplace=@Rect(%s)\nbackground=key\n' "$place" \
            >"$run/config/mimlet/mimlet-player.conf"
        args=(--face-window "$face")
    fi
    DISPLAY=$display XDG_RUNTIME_DIR="$run/runtime" XDG_CONFIG_HOME="$run/config" \
        QT_QPA_PLATFORM=xcb MIMLET_MESSAGES=stderr PULSE_SERVER="$pulse_server" \
        MIMLET_FRAME_LOG="$run/frames" "$player" "${args[@]}" >"$run/player.log" 2>&1 &
    player_pid=$!
    sleep 2 # start-up and first paint are not measured
    local start_ticks start_lines end_ticks rss x_start x_end
    start_ticks=$(awk '{print $14 + $15}' "/proc/$player_pid/stat")
    x_start=$(awk '{print $14 + $15}' "/proc/$xvfb_pid/stat")
    start_lines=$(wc -l <"$run/frames")
    sleep "$seconds"
    end_ticks=$(awk '{print $14 + $15}' "/proc/$player_pid/stat")
    x_end=$(awk '{print $14 + $15}' "/proc/$xvfb_pid/stat")
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$player_pid/status")
    kill "$player_pid"
    wait "$player_pid" 2>/dev/null || true
    player_pid=""
    [ -s "$run/player.log" ] && sed 's/^/face-window-cpu: the player said: /' "$run/player.log"
    local frames
    frames=$(tail -n +"$((start_lines + 1))" "$run/frames" |
        awk 'NR > 1 { d = ($1 - prev + 4294967296) % 4294967296; print d } { prev = $1 }' |
        sort -n | awk '{ v[NR] = $1 } END {
            if (NR == 0) { print "no frames"; exit }
            printf "%d frames, median %d ms, min %d ms", NR, v[int((NR + 1) / 2)], v[1] }')
    awk -v a="$start_ticks" -v b="$end_ticks" -v hz="$hz" -v s="$seconds" -v l="$label" \
        -v f="$frames" -v r="$rss" -v xa="$x_start" -v xb="$x_end" \
        'BEGIN { printf "face-window-cpu: %-34s %5.1f %% of one core, %s, RSS %d MiB; X server %.1f %%\n",
                 l, 100 * (b - a) / hz / s, f, r / 1024, 100 * (xb - xa) / hz / s }'
}

measure "main dialog alone"
measure "dialog + 512 x 512 face window" "660 0 512 512"
measure "dialog + 1920 x 1080 face window" "0 0 1920 1080"
