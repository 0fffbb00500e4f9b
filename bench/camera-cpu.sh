#!/usr/bin/env bash
# The camera's cost: runs mimlet-player on the sample face under a private Xvfb and a private
# PulseAudio (the sound), with a private PipeWire and its session manager (the camera), for
# 10 s each way, and prints its CPU use (% of one core, all its threads), its memory (RSS) and
# its frame intervals: without the camera, with the camera and nobody reading it, and with
# GStreamer's pipewiresrc reading it as BGRx (no conversion) and as I420 (what browsers take).
# Target: the camera at 1280 x 720 costs at most 8 % of one core more than the player without
# it; frame pacing stays median 41-42 ms.
#   bench/camera-cpu.sh BUILD_DIR
#   SIZE=1920x1080 bench/camera-cpu.sh BUILD_DIR   # another camera size
set -euo pipefail
build=${1:-build}
size=${SIZE:-1280x720}
player="$build/bin/mimlet-player"
face="$(cd "$build" 2>/dev/null && pwd)/samples/sample-1.mf"
seconds=10
if [ ! -x "$player" ]; then
    echo "camera-cpu: $player was not built; skipped."
    exit 0
fi
for tool in pipewire wireplumber dbus-daemon gst-launch-1.0; do
    if ! command -v "$tool" >/dev/null; then
        echo "camera-cpu: $tool is not installed (make deps); skipped."
        exit 0
    fi
done

. "$(dirname "$0")/private-session.sh"
work=$(mktemp -d)
player_pid=""
reader_pid=""
pw_pids=()
cleanup() {
    [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null || true
    [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
    for pid in "${pw_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    private_session_stop
    rm -rf "$work"
}
trap cleanup EXIT

private_session_start "$work"
mkdir -m 0700 "$work/run" "$work/pw"
# The private PipeWire: a session bus, the daemon and the session manager that links readers.
pw_env=(env XDG_RUNTIME_DIR="$work/pw" PIPEWIRE_RUNTIME_DIR="$work/pw" HOME="$work/home"
    XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" DISPLAY=)
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" >/dev/null 2>&1 &
pw_pids+=($!)
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
"${pw_env[@]}" pipewire >"$work/pipewire.log" 2>&1 &
pw_pids+=($!)
for _ in $(seq 100); do [ -S "$work/pw/pipewire-0" ] && break; sleep 0.1; done
"${pw_env[@]}" wireplumber >>"$work/pipewire.log" 2>&1 &
pw_pids+=($!)
sleep 1

ticks() { awk '{print $14 + $15}' "/proc/$player_pid/stat"; }
rss() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$player_pid/status"; }
hz=$(getconf CLK_TCK)

# One measured run: $1 names it, $2 is the reader's format (empty: none), the rest the
# player's options.
measure() {
    local name=$1 format=$2
    shift 2
    rm -f "$work/frames"
    DISPLAY=$display XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb MIMLET_MESSAGES=stderr \
        PULSE_SERVER="$pulse_server" PIPEWIRE_RUNTIME_DIR="$work/pw" \
        MIMLET_FRAME_LOG="$work/frames" "$player" "$@" "$face" >"$work/player.log" 2>&1 &
    player_pid=$!
    sleep 2 # start-up and first paint are not measured
    if [ -n "$format" ]; then
        PIPEWIRE_RUNTIME_DIR="$work/pw" gst-launch-1.0 -q pipewiresrc "target-object=Mimlet face" \
            ! "video/x-raw,format=$format" ! fakesink >"$work/reader.log" 2>&1 &
        reader_pid=$!
        sleep 1
    fi
    local start_ticks start_lines end_ticks memory
    start_ticks=$(ticks)
    start_lines=$(wc -l <"$work/frames")
    sleep "$seconds"
    end_ticks=$(ticks)
    memory=$(rss)
    [ -s "$work/player.log" ] && sed 's/^/camera-cpu: the player said: /' "$work/player.log"
    if [ -n "$reader_pid" ]; then
        kill "$reader_pid" 2>/dev/null || true
        wait "$reader_pid" 2>/dev/null || true
        reader_pid=""
    fi
    kill "$player_pid"
    wait "$player_pid" 2>/dev/null || true
    player_pid=""
    local intervals
    intervals=$(tail -n +"$((start_lines + 1))" "$work/frames" |
        awk 'NR > 1 { d = ($1 - prev + 4294967296) % 4294967296; print d } { prev = $1 }' |
        sort -n | awk '{ v[NR] = $1 } END {
            if (NR == 0) { print "no frames"; exit }
            printf "frames median %d ms, min %d, max %d", v[int((NR + 1) / 2)], v[1], v[NR] }')
    awk -v a="$start_ticks" -v b="$end_ticks" -v hz="$hz" -v s="$seconds" -v n="$name" \
        -v m="$memory" -v f="$intervals" \
        'BEGIN { printf "camera-cpu: %-34s %5.1f %% of one core, RSS %4d MiB, %s\n", n, 100 * (b - a) / hz / s, m, f }'
}

measure "without the camera" ""
measure "camera $size, nobody reading" "" --camera="$size"
measure "camera $size, read as BGRx" BGRx --camera="$size"
measure "camera $size, read as I420" I420 --camera="$size"
