#!/usr/bin/env bash
# The face file type as a desktop sees it: the MIME package installed into a private
# XDG_DATA_HOME, the database built there with update-mime-database, then asked through
# xdg-mime (as xdg-open asks it) and through GIO (as GNOME's file manager asks it).
#   mime-type.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
. "$source_dir/tests/cmake/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS="$work/no-config"
# No desktop session: xdg-mime takes its generic way (File::MimeInfo's mimetype).
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$XDG_DATA_HOME/mime/packages" "$HOME" "$work/faces"
cp "$source_dir/data/mimlet.xml" "$XDG_DATA_HOME/mime/packages/"
check "update-mime-database" update-mime-database "$XDG_DATA_HOME/mime"

faces="$work/faces"
mkdir -p "$faces/META-INF"
# A face of the given version: the first sample with its version byte (byte 2) replaced.
face_of_version() {
    local sample="$build/samples/sample-1.mf"
    {
        head -c 2 "$sample"
        printf "\\$(printf '%03o' "$1")"
        tail -c +4 "$sample"
    } >"$2"
}
cp "$build/samples/sample-1.mf" "$faces/face.mf"
cp "$build/samples/sample-1.mf" "$faces/face-without-extension"
face_of_version 100 "$faces/newest.mf"
face_of_version 101 "$faces/past-the-versions.mf"
printf 'Manifest-Version: 1.0\nCreated-By: 17.0.2 (Debian)\n\n' >"$faces/META-INF/MANIFEST.MF"
printf 'Just some words, no face.\n' >"$faces/x.mf"
printf 'MFoo: two letters of the magic, then text.\n' >"$faces/letters.mf"
printf 'Just some words, no face.\n' >"$faces/words"

# file: the type. The content decides, whatever the name: "MF" and a version byte from 0
# to 100 is a face file, with or without the .mf extension; a Java manifest or any other
# text named *.mf is text, and a newer version byte is not claimed either.
cases=(
    "face.mf application/x-mimlet-face"
    "face-without-extension application/x-mimlet-face"
    "newest.mf application/x-mimlet-face"
    "past-the-versions.mf application/octet-stream"
    "META-INF/MANIFEST.MF text/plain"
    "x.mf text/plain"
    "letters.mf text/plain"
    "words text/plain"
)
for c in "${cases[@]}"; do
    name=${c%% *}
    type=${c#* }
    expect_eq "xdg-mime query filetype $name" "$type" \
        "$(xdg-mime query filetype "$faces/$name" 2>&1 | sed 's/;.*//')"
    expect_eq "gio info $name" "$type" \
        "$(gio info -a standard::content-type "$faces/$name" 2>&1 |
            sed -n 's/^ *standard::content-type: //p')"
done
# The models the player opens by importing them, as a file manager (GIO) types them: a VRM
# avatar by its glTF content, although VRML worlds claim the name *.vrm as well; and the
# desktop entry offers the player for each of those types.
models="$work/models"
mkdir -p "$models" "$XDG_DATA_HOME/applications"
cp "$source_dir/tests/import/models/godette/godette_vrm_v4.vrm" "$models/avatar.vrm"
printf '#VRML V2.0 utf8\nShape {}\n' >"$models/world.vrm"
cp "$source_dir/tests/import/models/khronos_AnimatedMorphCube/AnimatedMorphCube.gltf" \
    "$models/cube.gltf"
printf 'glTF\002\000\000\000' >"$models/cube.glb"
printf 'mtllib head.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$models/head.obj"
model_cases=(
    "avatar.vrm model/x-vrm"
    "world.vrm model/vrml"
    "cube.gltf model/gltf+json"
    "cube.glb model/gltf-binary"
    "head.obj model/obj"
)
# The entry counts only where its TryExec program is found.
export PATH="$build/bin:$PATH"
cp "$source_dir/data/mimlet-player.desktop" "$XDG_DATA_HOME/applications/"
check "update-desktop-database" update-desktop-database "$XDG_DATA_HOME/applications"
for c in "${model_cases[@]}"; do
    name=${c%% *}
    type=${c#* }
    expect_eq "gio info $name" "$type" \
        "$(gio info -a standard::content-type "$models/$name" 2>&1 |
            sed -n 's/^ *standard::content-type: //p')"
    offered=$(gio mime "$type" 2>&1 | sed -n '/Registered applications:/,/Recommended/p')
    if [ "$type" = model/vrml ]; then
        case "$offered" in *mimlet-player.desktop*) fail "a VRML world is offered to the player" ;; esac
    else
        case "$offered" in
        *mimlet-player.desktop*) ;;
        *) fail "gio mime $type: the player is not offered: $offered" ;;
        esac
    fi
done

expect_eq "the type's description" "Mimlet face" \
    "$(xmllint --xpath 'string(//*[local-name()="comment"][not(@*)])' \
        "$XDG_DATA_HOME/mime/application/x-mimlet-face.xml" 2>&1)"

finish
