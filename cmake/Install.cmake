# Where `make install` (cmake --install) puts the programs and the files a Linux desktop
# reads, after the freedesktop.org conventions; the Debian packages (cmake/Package.cmake)
# take the same tree with the prefix /usr. Nothing here touches the system's caches:
# scripts/desktop-caches.sh refreshes them after an install into a live prefix, and the
# package's triggers do it for the package.
#
# Two components, one package each: `player` needs only Qt, the sound server's library and
# what they bring; `tools` holds the face tool with FFmpeg and the model readers.
#   player: bin/mimlet-player
#           share/mimlet/samples/sample-1.mf, sample-2.mf
#           share/applications/mimlet-player.desktop
#           share/mime/packages/mimlet.xml
#           share/icons/hicolor/NxN/apps/mimlet-player.png, scalable/apps/mimlet-player.svg
#           share/metainfo/org.example.mimlet.player.metainfo.xml
#           share/man/man1/mimlet-player.1.gz
#           share/doc/mimlet/README.md, docs/window.png, copyright, changelog.gz
#   tools:  bin/mimlet-face
#           share/man/man1/mimlet-face.1.gz
#           share/doc/mimlet-tools/copyright, changelog.gz
include(GNUInstallDirs)

set(MIMLET_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS mimlet-player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT player)
install(TARGETS mimlet-face RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_BINARY_DIR}/samples/sample-1.mf ${PROJECT_BINARY_DIR}/samples/sample-2.mf
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mimlet/samples COMPONENT player)

install(FILES ${MIMLET_DATA_DIR}/mimlet-player.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT player)
install(FILES ${MIMLET_DATA_DIR}/mimlet.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT player)
install(FILES ${MIMLET_DATA_DIR}/org.example.mimlet.player.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT player)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${MIMLET_DATA_DIR}/icons/${size}x${size}/mimlet-player.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT player)
endforeach()
install(FILES ${MIMLET_DATA_DIR}/icons/scalable/mimlet-player.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT player)

# Manual pages and the changelog go compressed, as Debian's policy has them (gzip -n: no
# name or time stamp inside, so the same sources give the same bytes).
find_program(MIMLET_GZIP gzip REQUIRED)
set(MIMLET_COMPRESSED)
foreach(source man/mimlet-player.1 man/mimlet-face.1 data/changelog)
    get_filename_component(name ${source} NAME)
    set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
        COMMAND ${MIMLET_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${compressed}
        DEPENDS ${PROJECT_SOURCE_DIR}/${source}
        COMMENT "Compressing ${source}")
    list(APPEND MIMLET_COMPRESSED ${compressed})
endforeach()
add_custom_target(mimlet-compressed-docs ALL DEPENDS ${MIMLET_COMPRESSED})
install(FILES ${PROJECT_BINARY_DIR}/compressed/mimlet-player.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT player)
install(FILES ${PROJECT_BINARY_DIR}/compressed/mimlet-face.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
# The README's picture goes where its link finds it beside the installed README.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${MIMLET_DATA_DIR}/copyright
              ${PROJECT_BINARY_DIR}/compressed/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT player)
install(FILES ${PROJECT_SOURCE_DIR}/docs/window.png
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT player)
# Each Debian package has its own copyright file and changelog.
install(FILES ${MIMLET_DATA_DIR}/copyright ${PROJECT_BINARY_DIR}/compressed/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mimlet-tools COMPONENT tools)

# make uninstall: removes every file that the last install wrote (install_manifest.txt),
# then the project's own folders if they are left empty.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND}
        -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
        -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
    COMMENT "Removing what the last install wrote"
    VERBATIM)
