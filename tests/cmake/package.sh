#!/usr/bin/env bash
# The Debian package: CPack builds it from the build folder into a private folder;
# dpkg-deb shows the maintainer's fields, the dependencies that dpkg-shlibdeps found and the
# files under /usr; lintian finds no error (its warnings and notes are printed).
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
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: expected one package, found: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
expect_eq "the package's file name" "mimlet_${version}_${arch}.deb" "$(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
expect_eq "Package" mimlet "$(field Package)"
expect_eq "Version" "$version" "$(field Version)"
expect_eq "Architecture" "$arch" "$(field Architecture)"
expect_eq "Section" graphics "$(field Section)"
expect_eq "Priority" optional "$(field Priority)"
expect_eq "Maintainer" "The Mimlet project <mimlet@example.org>" "$(field Maintainer)"
[ -n "$(field Homepage)" ] || fail "no Homepage"
description=$(field Description)
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "no long description: $description"
# dpkg-shlibdeps found the packages of the libraries the programs link, with versions;
# libcurl4, loaded at run time, is named by the package's own rules.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
    libcurl4 libpulse0 zlib1g; do
    grep -Eq "(^|, )${library//+/\\+} \(>= [^)]+\)" <<<"$depends" ||
        fail "Depends lacks a versioned $library: $depends"
done

# Every file under /usr, where the package's prefix puts it.
contents=$(dpkg-deb --contents "$deb" | awk '{print $1, $NF}')
for entry in \
    "-rwxr-xr-x ./usr/bin/mimlet-player" \
    "-rwxr-xr-x ./usr/bin/mimlet-face" \
    "-rw-r--r-- ./usr/share/applications/mimlet-player.desktop" \
    "-rw-r--r-- ./usr/share/mime/packages/mimlet.xml" \
    "-rw-r--r-- ./usr/share/metainfo/org.example.mimlet.player.metainfo.xml" \
    "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/mimlet-player.png" \
    "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/mimlet-player.svg" \
    "-rw-r--r-- ./usr/share/man/man1/mimlet-player.1.gz" \
    "-rw-r--r-- ./usr/share/man/man1/mimlet-face.1.gz" \
    "-rw-r--r-- ./usr/share/mimlet/samples/sample-1.mf" \
    "-rw-r--r-- ./usr/share/doc/mimlet/copyright" \
    "-rw-r--r-- ./usr/share/doc/mimlet/changelog.gz"; do
    grep -qxF -- "$entry" <<<"$contents" || fail "the package lacks $entry"
done
outside=$(awk '{print $2}' <<<"$contents" | grep -v '^\./usr/\|^\./$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
# Owned by root, as dpkg expects.
owners=$(dpkg-deb --contents "$deb" | awk '{print $2}' | sort -u)
expect_eq "owners" "root/root" "$owners"

# lintian: no error. Its other findings are shown in the test's output.
lintian --display-info "$deb" >"$work/lintian.txt" 2>&1
grep -v 'running with root privileges' "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then
    fail "lintian reports errors"
fi

finish
