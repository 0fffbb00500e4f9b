# make package: two Debian packages built by CPack from the install rules' two components,
# with the prefix /usr:
#   mimlet_<version>_<arch>.deb        the player, its desktop entry, icons, file type and
#                                      sample faces: Qt, the sound server's library and libcurl
#   mimlet-tools_<version>_<arch>.deb  the face tool, with FFmpeg's libraries and the model
#                                      readers, which the player does not need
# CPack rather than dpkg-buildpackage: the install rules are already CMake's, and the
# packages need no debian/ folder to keep in step with them; dpkg-shlibdeps still finds each
# package's libraries, as Debian's tools do.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL player tools)
set(CPACK_PACKAGE_NAME mimlet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Mimlet project")
set(CPACK_PACKAGE_CONTACT "The Mimlet project <mimlet@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Mimlet project <mimlet@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://mimlet.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# libcurl is loaded at run time (platform/url/CurlLibrary.h), where dpkg-shlibdeps cannot
# see it, and every URL and file URI of both programs goes through it: libcurl.so.4 with
# curl_url_strerror, which came in 7.80.0. CPack adds what dpkg-shlibdeps finds to this.
set(MIMLET_CURL_DEPENDS "libcurl4 (>= 7.80.0)")

# The player. The first line of each description is the package's summary.
set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME mimlet)
set(CPACK_DEBIAN_PLAYER_PACKAGE_DEPENDS "${MIMLET_CURL_DEPENDS}")
# The mouth follows the sound server's output; without one the player still shows faces.
set(CPACK_DEBIAN_PLAYER_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
# The tools turn models into faces, also when the player opens a model.
set(CPACK_DEBIAN_PLAYER_PACKAGE_SUGGESTS "mimlet-tools, xdg-utils")
set(CPACK_DEBIAN_PLAYER_DESCRIPTION
    "player for animated 3D faces that move with the sound
Mimlet Player shows a head from a Mimlet face file (.mf), read from a local
file or a URL. The head sways slowly from pose to pose, blinks every ten
seconds, and opens and closes its mouth in step with whatever sound the
computer is playing at that moment. Nothing is recorded or played.

Two sample faces come with it. The package mimlet-tools adds mimlet-face,
which makes faces from glTF, VRM and OBJ models and lip-sync videos from
sound files.")

# The face tool. The first 1.10 packages were one package, mimlet, with /usr/bin/mimlet-face
# in it: the tools take that file over from such a mimlet, whatever order they come in.
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME mimlet-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${MIMLET_CURL_DEPENDS}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES "mimlet (<< 1.11~)")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "mimlet")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "command-line tool for Mimlet face files
mimlet-face inspects, makes and renders the face files that Mimlet Player
shows: it turns glTF, VRM and OBJ heads into face files and face files back
into glTF, renders a face's animation as pictures or as a lip-sync video of a
sound file (with FFmpeg's libraries), and shows the level of the sound being
played.")
include(CPack)
