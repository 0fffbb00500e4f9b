#!/usr/bin/env bash
# The Debian packages: CPack builds the player's and the tools' from the build folder into a
# private folder; dpkg-deb shows the maintainer's fields, the dependencies that dpkg-shlibdeps
# found (the player's without FFmpeg and the model readers) and the files under /usr, each in
# its own package; lintian finds neither an error nor a warning in either.
#   package.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
. "$source_dir/tests/cmake/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# gzip in place of xz: the same package, built in a fraction of the time.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack failed" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# Two packages: the player, and the tools with FFmpeg and the model readers.
expect_eq "the packages" "mimlet-tools_${version}_${arch}.deb mimlet_${version}_${arch}.deb" \
    "$(cd "$work/out" && ls -- *.deb | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
player="$work/out/mimlet_${version}_${arch}.deb"
tools="$work/out/mimlet-tools_${version}_${arch}.deb"
[ -f "$player" ] && [ -f "$tools" ] || { finish; exit 1; }

field() { dpkg-deb --field "$1" "$2"; }
for deb in "$player" "$tools"; do
    name=$(basename "$deb")
    expect_eq "$name: Version" "$version" "$(field "$deb" Version)"
    expect_eq "$name: Architecture" "$arch" "$(field "$deb" Architecture)"
    expect_eq "$name: Section" graphics "$(field "$deb" Section)"
    expect_eq "$name: Priority" optional "$(field "$deb" Priority)"
    expect_eq "$name: Maintainer" "The Mimlet project <mimlet@example.org>" "$(field "$deb" Maintainer)"
    [ -n "$(field "$deb" Homepage)" ] || fail "$name: no Homepage"
    description=$(field "$deb" Description)
    [ "$(wc -l <<<"$description")" -gt 3 ] || fail "$name: no long description: $description"
done
expect_eq "the player's Package" mimlet "$(field "$player" Package)"
expect_eq "the tools' Package" mimlet-tools "$(field "$tools" Package)"
[ "$(field "$player" Description | head -1)" != "$(field "$tools" Description | head -1)" ] ||
    fail "both packages have the same summary"

# dpkg-shlibdeps found the packages of the libraries each program links, with versions;
# libcurl4, loaded at run time, is named by the packages' own rules.
has_versioned() { grep -Eq "(^|, )${2//+/\\+} \(>= [^)]+\)" <<<"$1"; }
player_depends=$(field "$player" Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
    libcurl4 libpulse0 libpipewire-0.3-0; do
    has_versioned "$player_depends" "$library" || fail "the player's Depends lacks a versioned $library: $player_depends"
done
# Nothing of FFmpeg or the model readers: the player alone stays small.
for library in libavformat libavcodec libswresample libswscale libdraco libmeshoptimizer \
    libwebp libimagequant libjpeg libtinygltf libtinyobjloader; do
    ! grep -q "$library" <<<"$player_depends" || fail "the player depends on $library: $player_depends"
done
tools_depends=$(field "$tools" Depends)
for library in libc6 libcurl4 libavformat59 libavcodec59 libswresample4 libswscale6 libpulse0; do
    has_versioned "$tools_depends" "$library" || fail "the tools' Depends lacks a versioned $library: $tools_depends"
done
# The player offers the tools; the tools take mimlet-face over from the earlier one package.
grep -q "mimlet-tools" <<<"$(field "$player" Suggests)" ||
    fail "the player does not suggest mimlet-tools: $(field "$player" Suggests)"
expect_eq "the player's Recommends" "pipewire-pulse | pulseaudio" "$(field "$player" Recommends)"
grep -q "^mimlet (<< " <<<"$(field "$tools" Replaces)" ||
    fail "the tools do not replace the earlier mimlet: $(field "$tools" Replaces)"

# Every file under /usr, in the package it belongs to, and nowhere else.
contents() { dpkg-deb --contents "$1" | awk '{print $1, $NF}'; }
player_contents=$(contents "$player")
tools_contents=$(contents "$tools")
# Fails for each entry ("mode ./path") that the listing lacks.
expect_entries() {
    local what=$1 listing=$2 entry
    shift 2
    for entry in "$@"; do
        grep -qxF -- "$entry" <<<"$listing" || fail "$what lacks $entry"
    done
}
expect_entries "the player's package" "$player_contents" \
    "-rwxr-xr-x ./usr/bin/mimlet-player" \
    "-rw-r--r-- ./usr/share/applications/mimlet-player.desktop" \
    "-rw-r--r-- ./usr/share/mime/packages/mimlet.xml" \
    "-rw-r--r-- ./usr/share/metainfo/org.example.mimlet.player.metainfo.xml" \
    "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/mimlet-player.png" \
    "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/mimlet-player.svg" \
    "-rw-r--r-- ./usr/share/man/man1/mimlet-player.1.gz" \
    "-rw-r--r-- ./usr/share/mimlet/samples/sample-1.mf" \
    "-rw-r--r-- ./usr/share/doc/mimlet/README.md" \
    "-rw-r--r-- ./usr/share/doc/mimlet/docs/window.png" \
    "-rw-r--r-- ./usr/share/doc/mimlet/copyright" \
    "-rw-r--r-- ./usr/share/doc/mimlet/changelog.gz"
expect_entries "the tools' package" "$tools_contents" \
    "-rwxr-xr-x ./usr/bin/mimlet-face" \
    "-rw-r--r-- ./usr/share/man/man1/mimlet-face.1.gz" \
    "-rw-r--r-- ./usr/share/doc/mimlet-tools/copyright" \
    "-rw-r--r-- ./usr/share/doc/mimlet-tools/changelog.gz"
files() { awk '$1 !~ /^d/ {print $2}' <<<"$1"; }
both=$(comm -12 <(files "$player_contents" | sort) <(files "$tools_contents" | sort))
[ -z "$both" ] || fail "files in both packages: $both"
! grep -q "mimlet-face" <<<"$(files "$player_contents")" || fail "the player's package holds the tool"
! grep -q "mimlet-player\|samples" <<<"$(files "$tools_contents")" || fail "the tools' package holds the player's files"
for deb in "$player" "$tools"; do
    outside=$(contents "$deb" | awk '{print $2}' | grep -v '^\./usr/\|^\./$' || true)
    [ -z "$outside" ] || fail "$(basename "$deb"): files outside /usr: $outside"
    # Owned by root, as dpkg expects.
    owners=$(dpkg-deb --contents "$deb" | awk '{print $2}' | sort -u)
    expect_eq "$(basename "$deb"): owners" "root/root" "$owners"
done

# lintian: nothing to say about either package, no error and no warning. Its notes and
# informational tags are shown in the test's output.
for deb in "$player" "$tools"; do
    lintian --display-info "$deb" >"$work/lintian.txt" 2>&1
    grep -v 'running with root privileges' "$work/lintian.txt"
    if grep -q '^[EW]: ' "$work/lintian.txt"; then
        fail "lintian reports errors or warnings for $(basename "$deb")"
    fi
done

finish
