#!/usr/bin/env bash
# Speed of `mimlet-face render --audio`: 60 s of speech (espeak-ng) at 1280x720 to .mp4, with
# the mouth from the speech heard (--mouth speech, the default) and from the level (--mouth
# level), and in the same run the ffmpeg program alone encoding the same number of frames of the same size
# with the same encoder settings (H.264 superfast, crf 21, yuv420p; AAC 64 kb/s): once from the
# same pictures (the render's PNG folder turned into raw frames beforehand, read from memory)
# and once from a generated source (testsrc2). Then the same render to .webm with alpha.
# The .mp4 renders and the encoder on the same frames run in turn ROUNDS times (default 3),
# the best of each kept.
# Goals: the .mp4 render with --mouth level takes at most 1.25 x the encoder alone, and runs
# at 6 x real time or more; with --mouth speech, at 5 x real time or more. Elapsed times depend on what else the machine runs; the processor times less so.
# SIZE=WxH (default 1280x720) and LENGTH=seconds of speech (default 60) measure other sizes:
# the encoder's raw frames take W x H x 1.5 bytes each in memory (LENGTH=10 at 3840x2160).
set -euo pipefail
build=${1:-build}
size=${SIZE:-1280x720}
length=${LENGTH:-60}
tool="$build/bin/mimlet-face"
face=$(ls "$build"/samples/*.mf 2>/dev/null | head -n 1 || true)
if [ -z "$face" ] || [ ! -x "$tool" ]; then
    echo "render-video: build first (no mimlet-face or sample face in $build)" >&2
    exit 1
fi
for program in espeak-ng sox ffmpeg; do
    command -v "$program" >/dev/null || { echo "render-video: $program is missing" >&2; exit 1; }
done
work=$(mktemp -d)
# The raw frames (about 2 GB) go to memory when there is room, so that reading them costs
# ffmpeg next to nothing.
raw_dir=$work
if [ -d /dev/shm ] && [ "$(df --output=avail -k /dev/shm | tail -n 1)" -gt 4000000 ]; then
    raw_dir=$(mktemp -d /dev/shm/mimlet-bench-XXXXXX)
fi
trap 'rm -rf "$work" "$raw_dir"' EXIT

# LENGTH s of speech: sentences read by espeak-ng, cut to exactly that length.
text=""
for i in $(seq 1 40); do
    text+="Sentence number $i. The quick brown fox jumps over the lazy dog, and then it rests. "
done
espeak-ng -w "$work/long.wav" "$text"
sox "$work/long.wav" "$work/speech.wav" trim 0 "$length"
frames=$(( (length * 1000 + 40) / 41 ))

# Runs a command and sets elapsed, cpu (user + system seconds).
measure() {
    local timing
    timing=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>"$work/stderr"; } 2>&1 ) || {
        cat "$work/stderr" >&2
        return 1
    }
    read -r elapsed user system <<<"$timing"
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

measure "$tool" render "$face" --audio "$work/speech.wav" --out "$work/frames/" --size "$size" \
    --mouth level --quiet
png_elapsed=$elapsed png_cpu=$cpu

# The very pictures of the render, as the encoder takes them.
ffmpeg -v error -i "$work/frames/frame-%04d.png" -f rawvideo -pix_fmt yuv420p "$raw_dir/frames.yuv"
rm -rf "$work/frames"
encode=(-c:v libx264 -preset superfast -crf 21 -pix_fmt yuv420p -c:a aac -b:a 64k)

# Ours and ffmpeg's in turn, ROUNDS times, keeping the best of each: what the rest of the
# machine does then weighs on both alike.
rounds=${ROUNDS:-3}
ours_elapsed=1e9 ours_cpu=1e9 same_elapsed=1e9 same_cpu=1e9 speech_elapsed=1e9 speech_cpu=1e9
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
for _ in $(seq 1 "$rounds"); do
    measure "$tool" render "$face" --audio "$work/speech.wav" --out "$work/ours.mp4" --size "$size" \
        --mouth level --quiet
    ours_elapsed=$(least "$ours_elapsed" "$elapsed") ours_cpu=$(least "$ours_cpu" "$cpu")
    measure "$tool" render "$face" --audio "$work/speech.wav" --out "$work/speech.mp4" --size "$size" \
        --mouth speech --quiet
    speech_elapsed=$(least "$speech_elapsed" "$elapsed") speech_cpu=$(least "$speech_cpu" "$cpu")
    measure ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -video_size "$size" -framerate 1000/41 \
        -i "$raw_dir/frames.yuv" -i "$work/speech.wav" "${encode[@]}" -frames:v "$frames" "$work/ffmpeg.mp4"
    same_elapsed=$(least "$same_elapsed" "$elapsed") same_cpu=$(least "$same_cpu" "$cpu")
done
rm -f "$raw_dir/frames.yuv"
measure ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=1000/41" -i "$work/speech.wav" \
    "${encode[@]}" -frames:v "$frames" "$work/generated.mp4"
gen_elapsed=$elapsed gen_cpu=$cpu

measure "$tool" render "$face" --audio "$work/speech.wav" --out "$work/alpha.webm" --size "$size" \
    --background transparent --mouth level --quiet
webm_elapsed=$elapsed webm_cpu=$cpu

echo "$length s of speech, $frames frames at $size (elapsed s / processor s; .mp4 and same frames: best of $rounds):"
printf '  %-44s %6.2f / %6.2f   %5sx real time\n' "mimlet-face render .mp4 --mouth speech" "$speech_elapsed" "$speech_cpu" "$(ratio "$length" "$speech_elapsed")"
printf '  %-44s %6.2f / %6.2f   %5sx real time\n' "mimlet-face render .mp4 --mouth level" "$ours_elapsed" "$ours_cpu" "$(ratio "$length" "$ours_elapsed")"
printf '  %-44s %6.2f / %6.2f   %5sx real time\n' "ffmpeg alone, the same frames (raw, in memory)" "$same_elapsed" "$same_cpu" "$(ratio "$length" "$same_elapsed")"
printf '  %-44s %6.2f / %6.2f   %5sx real time\n' "ffmpeg alone, generated source (testsrc2)" "$gen_elapsed" "$gen_cpu" "$(ratio "$length" "$gen_elapsed")"
printf '  %-44s %6.2f / %6.2f   %5sx real time\n' "mimlet-face render .webm with alpha, level" "$webm_elapsed" "$webm_cpu" "$(ratio "$length" "$webm_elapsed")"
printf '  %-44s %6.2f / %6.2f   %5sx real time\n' "mimlet-face render PNG folder, level" "$png_elapsed" "$png_cpu" "$(ratio "$length" "$png_elapsed")"
echo "  .mp4 render --mouth level / ffmpeg alone on the same frames: $(ratio "$ours_elapsed" "$same_elapsed") x elapsed," \
    "$(ratio "$ours_cpu" "$same_cpu") x processor (goal: at most 1.25)"
