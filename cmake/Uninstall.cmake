# cmake -DMANIFEST=<build>/install_manifest.txt -P Uninstall.cmake
# Removes every file the manifest lists (under $DESTDIR when that is set, as for the install),
# then the folders that belong to the project alone (share/mimlet/..., share/doc/mimlet) once
# they are empty.
# Shared folders (bin, share/applications, the icon theme, ...) stay.
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run the install first).")
endif()
file(STRINGS "${MANIFEST}" files)
set(own_folders)
foreach(listed IN LISTS files)
    set(file "$ENV{DESTDIR}${listed}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
        if(EXISTS "${file}")
            message(FATAL_ERROR "Cannot remove ${file}")
        endif()
    else()
        message(STATUS "Already gone: ${file}")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    if(folder MATCHES "/share/mimlet(/.*)?$" OR folder MATCHES "/share/doc/mimlet$")
        list(APPEND own_folders "${folder}")
    endif()
endforeach()
# Deepest first: share/mimlet/samples before share/mimlet.
list(REMOVE_DUPLICATES own_folders)
list(SORT own_folders ORDER DESCENDING)
foreach(folder IN LISTS own_folders)
    while(folder MATCHES "/share/mimlet(/.*)?$" OR folder MATCHES "/share/doc/mimlet$")
        # rmdir removes only an empty folder.
        execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE failed ERROR_QUIET)
        if(failed)
            break()
        endif()
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
