# make package: one Debian package, mimlet_<version>_<arch>.deb, built by CPack from the
# install rules with the prefix /usr. CPack rather than dpkg-buildpackage: the install
# rules are already CMake's, and the package needs no debian/ folder to keep in step
# with them; dpkg-shlibdeps still finds the libraries' packages, as Debian's tools do.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mimlet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Mimlet project")
set(CPACK_PACKAGE_CONTACT "The Mimlet project <mimlet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for animated 3D faces that move with the sound")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Mimlet project <mimlet@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://mimlet.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time (platform/url/CurlLibrary.h), where dpkg-shlibdeps cannot
# see it, and every URL and file URI goes through it: libcurl.so.4 with curl_url_strerror,
# which came in 7.80.0. CPack adds what dpkg-shlibdeps finds to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.80.0)")
# The mouth follows the sound server's output; without one the player still shows faces.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The long description below the summary line; CPack indents it and marks the blank line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Mimlet Player shows a head from a Mimlet face file (.mf), read from a local
file or a URL. The head sways slowly from pose to pose, blinks every ten
seconds, and opens and closes its mouth in step with whatever sound the
computer is playing at that moment. Nothing is recorded or played.

The package also holds mimlet-face, a command-line tool that inspects, makes
and renders face files, turns glTF, VRM and OBJ heads into face files, and
shows the level of the sound being played.")
include(CPack)
