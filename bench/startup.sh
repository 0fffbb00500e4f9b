#!/usr/bin/env bash
# How long the player takes from launch to its first animated frame, beside a bare Qt Widgets
# dialog of the same size from launch to its first paint, both on one private Xvfb with a
# private PulseAudio null sink, alternating, RUNS times each. Prints the medians and the ratio.
# Target: the player at most 1.3 times the bare dialog.
#   bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-15}
player="$build/bin/mimlet-player"
face="$(cd "$build" 2>/dev/null && pwd)/samples/sample-1.mf"
if [ ! -x "$player" ] || [ ! -f "$face" ]; then
    echo "startup: $player or $face was not built; skipped."
    exit 0
fi

. "$(dirname "$0")/private-session.sh"
work=$(mktemp -d)
cleanup() {
    private_session_stop
    rm -rf "$work"
}
trap cleanup EXIT

# The launcher notes the monotonic clock (the clock of the player's frame log) in
# milliseconds, then becomes the program it starts.
cat >"$work/launch.c" <<'EOF'
#include <stdio.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("%lld\n", (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
    fflush(stdout);
    execvp(argv[1], argv + 1);
    return 127;
}
EOF
# The bare dialog: the player's dialog size, no controls; prints the monotonic milliseconds
# of its first paint and ends.
cat >"$work/bare.cpp" <<'EOF'
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <chrono>
#include <cstdio>
class Bare : public QDialog {
protected:
    void paintEvent(QPaintEvent* e) override {
        QDialog::paintEvent(e);
        if (m_done)
            return;
        m_done = true;
        using namespace std::chrono;
        std::printf("%lld\n", (long long)duration_cast<milliseconds>(
                                  steady_clock::now().time_since_epoch()).count());
        std::fflush(stdout);
        QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    }
    bool m_done = false;
};
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Bare dialog;
    dialog.setWindowTitle("bare");
    dialog.setFixedSize(318, 375);
    dialog.move(0, 0);
    dialog.show();
    return app.exec();
}
EOF
cc -O2 -o "$work/launch" "$work/launch.c"
# shellcheck disable=SC2046
c++ -O2 -fPIC -std=c++17 -o "$work/bare" "$work/bare.cpp" $(pkg-config --cflags --libs Qt6Widgets)

private_session_start "$work"

export DISPLAY=$display QT_QPA_PLATFORM=xcb MIMLET_MESSAGES=stderr \
    PULSE_SERVER="$pulse_server"

# One bare dialog: milliseconds from launch to its first paint.
bare_once() {
    local out
    out=$(XDG_RUNTIME_DIR="$work/run-bare" "$work/launch" "$work/bare" 2>/dev/null)
    awk 'NR == 1 { a = $1 } NR == 2 { print $1 - a }' <<<"$out"
}

# One player: milliseconds from launch to the first line of its frame log.
player_once() {
    local run="$work/run-$1" log="$work/frames-$1" out pid t0 t1
    mkdir -m 0700 "$run"
    : >"$log"
    XDG_RUNTIME_DIR="$run" MIMLET_FRAME_LOG="$log" "$work/launch" "$player" "$face" \
        >"$work/launch-$1" 2>"$work/player-$1.log" &
    pid=$!
    for _ in $(seq 500); do
        [ -s "$log" ] && break
        sleep 0.01
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    t0=$(head -n1 "$work/launch-$1")
    t1=$(head -n1 "$log")
    [ -n "$t1" ] || { echo "startup: the player showed no frame:" >&2; cat "$work/player-$1.log" >&2; return 1; }
    # The frame log holds the clock truncated to 32 bits.
    echo $(((t1 - t0 % 4294967296 + 4294967296) % 4294967296))
}

mkdir -m 0700 "$work/run-bare"
bare_once >/dev/null # warm the caches of both programs once
player_once warm >/dev/null
: >"$work/bare.ms"
: >"$work/player.ms"
for i in $(seq "$runs"); do
    bare_once >>"$work/bare.ms"
    player_once "$i" >>"$work/player.ms"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bare=$(median "$work/bare.ms")
play=$(median "$work/player.ms")
echo "startup: bare dialog to first paint: median $bare ms ($(sort -n "$work/bare.ms" | tr '\n' ' '))"
echo "startup: player to first frame:      median $play ms ($(sort -n "$work/player.ms" | tr '\n' ' '))"
awk -v p="$play" -v b="$bare" 'BEGIN { printf "startup: ratio %.2f (target at most 1.30)\n", p / b }'
