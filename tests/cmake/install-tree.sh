#!/usr/bin/env bash
# The install tree: `DESTDIR=... cmake --install` of the build puts every file where the
# freedesktop.org and GNU conventions put it, each file passes its format's validator, the
# installed programs run from there, and the uninstall removes it all again.
#   install-tree.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
. "$source_dir/tests/cmake/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
prefix=/usr/local
tree="$root$prefix"

if ! DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: the install failed" >&2
    exit 1
fi

# Exactly these files, with these modes.
expected=(
    "755 bin/mimlet-player"
    "755 bin/mimlet-face"
    "644 share/mimlet/samples/sample-1.mf"
    "644 share/mimlet/samples/sample-2.mf"
    "644 share/applications/mimlet-player.desktop"
    "644 share/mime/packages/mimlet.xml"
    "644 share/metainfo/org.example.mimlet.player.metainfo.xml"
    "644 share/icons/hicolor/scalable/apps/mimlet-player.svg"
    "644 share/man/man1/mimlet-player.1.gz"
    "644 share/man/man1/mimlet-face.1.gz"
    "644 share/doc/mimlet/README.md"
    "644 share/doc/mimlet/copyright"
    "644 share/doc/mimlet/changelog.gz"
    "644 share/doc/mimlet/docs/window.png"
    "644 share/doc/mimlet-tools/copyright"
    "644 share/doc/mimlet-tools/changelog.gz"
)
for size in 16 24 32 48 64 128 256; do
    expected+=("644 share/icons/hicolor/${size}x${size}/apps/mimlet-player.png")
done
actual=$(cd "$root" && find . -type f -printf '%m %P\n' | sed "s| ${prefix#/}/| |" | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
    fail "the installed files differ from the expected ones:"$'\n'"$(diff <(echo "$wanted") <(echo "$actual"))"
fi

# Each icon is as large as its folder says, and the SVG is well-formed XML.
for size in 16 24 32 48 64 128 256; do
    png="$tree/share/icons/hicolor/${size}x${size}/apps/mimlet-player.png"
    expect_eq "icon $size" "${size}x${size}" "$(identify -format '%wx%h' "$png" 2>&1)"
done
check "the scalable icon" xmllint --noout "$tree/share/icons/hicolor/scalable/apps/mimlet-player.svg"

# The desktop entry passes Debian 12's desktop-file-validate (0.26, the entry format up to
# version 1.4) without a single complaint: no error, warning or hint, and a zero status.
desktop="$tree/share/applications/mimlet-player.desktop"
if ! validation=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$validation" ]; then
    fail "desktop-file-validate: $validation"
fi
key() { sed -n "s/^$1=//p" "$desktop"; }
expect_eq "Exec" "mimlet-player %u" "$(key Exec)"
# Face files, and the models the player opens by importing them.
expect_eq "MimeType" "application/x-mimlet-face;model/x-vrm;model/gltf-binary;model/gltf+json;model/obj;" \
    "$(key MimeType)"
# One window only, said with the key that this validator knows (an X- extension).
expect_eq "X-GNOME-SingleWindow" "true" "$(key X-GNOME-SingleWindow)"
expect_eq "Icon" "mimlet-player" "$(key Icon)"
for k in Name GenericName Comment Categories; do
    [ -n "$(key $k)" ] || fail "the desktop entry has no $k"
done

# The AppStream metainfo, and that it names the desktop entry installed beside it.
metainfo="$tree/share/metainfo/org.example.mimlet.player.metainfo.xml"
check "appstreamcli" appstreamcli validate --no-net --pedantic "$metainfo"
expect_eq "launchable" "mimlet-player.desktop" \
    "$(xmllint --xpath 'string(//launchable[@type="desktop-id"])' "$metainfo")"
expect_eq "release" "$(cd "$build" && sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' CMakeCache.txt)" \
    "$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")"

# The MIME package: well-formed, and the type the desktop entry opens.
mime="$tree/share/mime/packages/mimlet.xml"
check "xmllint on the MIME package" xmllint --noout "$mime"
expect_eq "MIME type" "application/x-mimlet-face" \
    "$(xmllint --xpath 'string(//*[local-name()="mime-type"]/@type)' "$mime")"

# Both manual pages format without a single warning, and have every section a reader
# looks for.
for page in mimlet-player mimlet-face; do
    file="$tree/share/man/man1/$page.1.gz"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >"$work/$page.txt")
    [ -z "$warnings" ] || fail "man --warnings on $page: $warnings"
    for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
        grep -qx "$section" "$work/$page.txt" || fail "$page(1) has no $section section"
    done
done
grep -qx "OPTIONS" "$work/mimlet-player.txt" || fail "mimlet-player(1) has no OPTIONS section"
grep -qx "COMMANDS" "$work/mimlet-face.txt" || fail "mimlet-face(1) has no COMMANDS section"
# The player's page says how to open a file named like a switch.
grep -q -- "./--help" "$work/mimlet-player.txt" || fail "mimlet-player(1) does not say ./--help"

# The installed programs run from the install tree.
info=$("$tree/bin/mimlet-face" info "$tree/share/mimlet/samples/sample-1.mf" 2>&1)
status=$?
expect_eq "installed mimlet-face info status" 0 "$status"
grep -qx "accepted: yes" <<<"$info" || fail "installed mimlet-face info: $info"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
expect_eq "mimlet-face --version" "mimlet-face $version" "$("$tree/bin/mimlet-face" --version)"
expect_eq "mimlet-player --version" "mimlet-player $version" "$("$tree/bin/mimlet-player" --version)"
"$tree/bin/mimlet-player" --help | grep -q "^usage: mimlet-player \[--face-window\] \[LOCATION\]" ||
    fail "mimlet-player --help"

# The installed README: it opens with the two commands, then tells those who installed the
# package what to run, and each picture it shows is installed beside it.
readme="$tree/share/doc/mimlet/README.md"
expect_eq "the README's first commands" "make run|make test" \
    "$(grep -m2 '^    make ' "$readme" | awk '{print $1, $2}' | paste -sd'|')"
run_line=$(grep -m1 '^    mimlet-player /usr/share/mimlet/samples/' "$readme" | awk '{print $2}')
[ -n "$run_line" ] || fail "the README does not say what to run after installing the package"
[ -f "$tree/${run_line#/usr/}" ] || fail "the README's sample face is not installed: $run_line"
pictures=$(grep -o '!\[[^]]*\]([^)]*)' "$readme" | sed 's/.*(\(.*\))/\1/')
[ -n "$pictures" ] || fail "the README shows no picture of the window"
for picture in $pictures; do
    [ -f "$(dirname "$readme")/$picture" ] || fail "the README's picture $picture is not installed"
done

# The uninstall takes away every file and the project's own folders, and leaves the shared
# folders (another program's files may be there).
if ! DESTDIR="$root" cmake -DMANIFEST="$build/install_manifest.txt" \
    -P "$source_dir/cmake/Uninstall.cmake" >"$work/uninstall.log" 2>&1; then
    fail "the uninstall failed: $(cat "$work/uninstall.log")"
fi
left=$(find "$root" -type f)
[ -z "$left" ] || fail "the uninstall left files: $left"
for folder in share/mimlet share/doc/mimlet share/doc/mimlet-tools; do
    [ ! -e "$tree/$folder" ] || fail "the uninstall left $folder"
done
[ -d "$tree/share/applications" ] || fail "the uninstall removed the shared share/applications"

finish
