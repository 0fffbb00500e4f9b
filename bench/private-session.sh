# Sourced by the measuring scripts (not run by itself): a private X server and a private
# PulseAudio with a null sink as the default output, as a desktop has them.
#   private_session_start WORK [SCREEN]   sets display, pulse_server, xvfb_pid and pulse_pid;
#                                         SCREEN is Xvfb's WxHxDEPTH, 640x480x24 by default
#   private_session_stop         ends both
# WORK is a private folder the caller removes afterwards.
#   player_bench_start NAME BUILD   for a script that measures the player on the sample face:
#                                   sets player, face, work and player_pid; exits 0 with a note
#                                   when either is missing; on exit ends the player (whose pid
#                                   the script puts in player_pid) and the session, and removes
#                                   work

private_session_start() {
    local work=$1
    local screen=${2:-640x480x24}
    # A display nobody else uses: Xvfb picks a free one and tells it on a file descriptor.
    exec 9>"$work/display"
    Xvfb -displayfd 9 -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    exec 9>&-
    display=":$(head -n1 "$work/display")"

    mkdir -p -m 0700 "$work/pulse" "$work/home"
    printf '%s\n' "load-module module-null-sink sink_name=bench_null rate=48000" \
        "set-default-sink bench_null" "load-module module-native-protocol-unix auth-anonymous=1" \
        >"$work/server.pa"
    XDG_RUNTIME_DIR="$work/pulse" HOME="$work/home" PULSE_RUNTIME_PATH="$work/pulse/pulse" \
        PULSE_STATE_PATH="$work/home/state" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
        --disable-shm=yes --use-pid-file=no --realtime=no --high-priority=no \
        -F "$work/server.pa" >/dev/null 2>&1 &
    pulse_pid=$!
    for _ in $(seq 100); do
        [ -S "$work/pulse/pulse/native" ] && break
        sleep 0.1
    done
    pulse_server="unix:$work/pulse/pulse/native"
}

private_session_stop() {
    [ -n "${pulse_pid:-}" ] && kill "$pulse_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    pulse_pid=""
    xvfb_pid=""
}

player_bench_start() {
    local name=$1
    local build=$2
    player="$build/bin/mimlet-player"
    face="$(cd "$build" 2>/dev/null && pwd)/samples/sample-1.mf"
    if [ ! -x "$player" ]; then
        echo "$name: $player was not built; skipped."
        exit 0
    fi
    if [ ! -f "$face" ]; then
        echo "$name: no sample face at $face; skipped."
        exit 0
    fi
    work=$(mktemp -d)
    player_pid=""
    trap player_bench_stop EXIT
}

player_bench_stop() {
    [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
    private_session_stop
    rm -rf "$work"
}
