#!/usr/bin/env bash
# Two builds of the player side by side, for an A/B comparison on a machine whose speed
# varies from run to run: each runs the sample face with a face window (key colour) on a
# private Xvfb (1920 x 1080) and PulseAudio null sink of its own, both at the same time, so
# that whatever else runs on the machine weighs on both alike. Prints, over the same
# seconds, each player's CPU use (% of one core) and that of its X server.
#   bench/face-window-pair.sh BUILD_A BUILD_B [PLACE] [SECONDS]
# PLACE is the face window's x y width height (default 660 0 512 512), SECONDS 25.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "face-window-pair: compares two builds (BUILD_A BUILD_B); skipped."
    exit 0
fi
builds=("$1" "$2")
place=${3:-660 0 512 512}
seconds=${4:-25}

. "$(dirname "$0")/private-session.sh"
hz=$(getconf CLK_TCK)
works=()
players=()
servers=()
pulses=()
stop_all() {
    for pid in "${players[@]}" "${pulses[@]}" "${servers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "${works[@]}"
}
trap stop_all EXIT

for build in "${builds[@]}"; do
    player="$build/bin/mimlet-player"
    face="$(cd "$build" 2>/dev/null && pwd)/samples/sample-1.mf"
    if [ ! -x "$player" ] || [ ! -f "$face" ]; then
        echo "face-window-pair: $build has no player or no sample face; skipped."
        exit 0
    fi
    work=$(mktemp -d)
    works+=("$work")
    private_session_start "$work" 1920x1080x24
    servers+=("$xvfb_pid")
    pulses+=("$pulse_pid")
    run="$work/run"
    mkdir -p -m 0700 "$run/runtime" "$run/config/mimlet"
    printf '[faceWindow]\nplace=@Rect(%s)\nbackground=key\n' "$place" \
        >"$run/config/mimlet/mimlet-player.conf"
    DISPLAY=$display XDG_RUNTIME_DIR="$run/runtime" XDG_CONFIG_HOME="$run/config" \
        QT_QPA_PLATFORM=xcb MIMLET_MESSAGES=stderr PULSE_SERVER="$pulse_server" \
        "$player" --face-window "$face" >"$run/player.log" 2>&1 &
    players+=("$!")
done
sleep 3 # start-up and first paint are not measured

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
start=()
for pid in "${players[@]}" "${servers[@]}"; do
    start+=("$(ticks "$pid")")
done
sleep "$seconds"
for i in 0 1; do
    player_end=$(ticks "${players[$i]}")
    server_end=$(ticks "${servers[$i]}")
    awk -v b="${builds[$i]}" -v p0="${start[$i]}" -v p1="$player_end" \
        -v x0="${start[$((i + 2))]}" -v x1="$server_end" -v hz="$hz" -v s="$seconds" \
        'BEGIN { printf "face-window-pair: %-30s %5.2f %% of one core; X server %.2f %%\n",
                 b, 100 * (p1 - p0) / hz / s, 100 * (x1 - x0) / hz / s }'
done
