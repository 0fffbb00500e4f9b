#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the player need.
# Idempotent: asks apt only for what is missing, and says what it installs.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libcurl4-openssl-dev libpulse-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libosmesa6-dev
    clang libclang-rt-14-dev
    xvfb xauth x11-utils imagemagick libxcb1-dev libxcb-xtest0-dev fonts-liberation2
    # the face window's tests: a compositing manager, and reading windows back through Composite
    xcompmgr libxcb-composite0-dev
    pulseaudio pulseaudio-utils
    pipewire pipewire-pulse wireplumber dbus-daemon
    python3 python3-pyftpdlib openssl
    libtinygltf-dev nlohmann-json3-dev libtinyobjloader-dev libimagequant-dev libpng-dev libturbojpeg0-dev libstb-dev xz-utils
    # web-optimised glTF: meshoptimizer and Draco geometry, WebP textures
    libmeshoptimizer-dev libdraco-dev libwebp-dev
    desktop-file-utils appstream libxml2-utils xdg-utils libfile-mimeinfo-perl shared-mime-info
    libglib2.0-bin man-db groff-base gzip dpkg-dev lintian
    # render --audio: FFmpeg's libraries; its tests and benchmark make sounds with espeak-ng
    # and sox and check the videos with the ffmpeg and ffprobe programs.
    libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev
    ffmpeg espeak-ng sox
    # speech/: phone recognition and alignment (PocketSphinx, its US English model and
    # dictionary), espeak-ng's library to pronounce words the dictionary lacks. Its tests and
    # benchmark score against labelled speech from two synthesisers: espeak-ng's library and
    # festival with two voices.
    libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us libespeak-ng-dev
    festival festvox-kallpc16k festvox-us-slt-hts
    # the camera: a PipeWire video source; its tests read it back with GStreamer's
    # pipewiresrc (gst-launch-1.0) and look the node up with pw-cli.
    libpipewire-0.3-dev gstreamer1.0-pipewire gstreamer1.0-tools pipewire-bin
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
