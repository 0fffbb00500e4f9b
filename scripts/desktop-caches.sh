#!/usr/bin/env bash
# Refreshes the desktop's caches after `make install` or `make uninstall` into a live prefix,
# so that the face file type, the icon and the menu entry take effect at once:
#   scripts/desktop-caches.sh PREFIX
# Each tool is optional (a server has none of them); a folder that is not there is skipped.
set -uo pipefail
prefix=${1:?usage: desktop-caches.sh PREFIX}
share="$prefix/share"
if [ -d "$share/mime/packages" ] && command -v update-mime-database >/dev/null; then
    update-mime-database "$share/mime" || echo "desktop-caches: update-mime-database failed" >&2
fi
if [ -d "$share/icons/hicolor" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$share/icons/hicolor" ||
        echo "desktop-caches: gtk-update-icon-cache failed" >&2
fi
if [ -d "$share/applications" ] && command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$share/applications" ||
        echo "desktop-caches: update-desktop-database failed" >&2
fi
exit 0
