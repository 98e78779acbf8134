# Install layout, desktop integration and the Debian package.
#
# The program folder is lib/lanyx. The client finds LanyxAPI.so, its web extension and
# "Lanyx.dat" beside its own executable (/proc/self/exe, links resolved), so the client, the
# tools that read the same settings file and our private shared libraries live there together,
# and bin/ holds relative links to the programs. The marketplace stands alone and looks for its
# pages in ../share/lanyx/web beside itself, so it goes to bin/ as it is.
#
# Included after every program's folder: rules apply only to the targets this tree has.
include(GNUInstallDirs)

set(LANYX_PROGRAM_DIR lib/lanyx)
set(lanyx_pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(lanyx_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(LANYX_PACKAGE_CONTACT "Lanyx developers <lanyx-dev@corvane.example>")

# Every shared library of ours that the given targets load, following link dependencies.
function(lanyx_private_libraries out)
    set(queue ${ARGN})
    set(seen)
    set(found)
    while(queue)
        list(POP_FRONT queue item)
        if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
            set(item ${CMAKE_MATCH_1})
        endif()
        if(NOT TARGET ${item} OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        get_target_property(imported ${item} IMPORTED)
        if(imported)
            continue()
        endif()
        get_target_property(type ${item} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            list(APPEND found ${item})
        endif()
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(links ${item} ${property})
            if(links)
                list(APPEND queue ${links})
            endif()
        endforeach()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gzip for man pages and the changelog the way Debian wants them: best compression, no name or
# time stamp in the header, so that the package is reproducible.
function(lanyx_gzip_file source output)
    get_filename_component(dir ${output} DIRECTORY)
    string(REGEX REPLACE "\\.gz$" "" plain ${output})
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
        COMMAND gzip -9nf ${plain}
        DEPENDS ${source}
        VERBATIM)
endfunction()

# Programs of the program folder, with a link in bin/ and a man page each. The Yomi platform's
# stand-ins live in its own folder, Yomi/Bin under the program folder, where the API module
# starts them from.
set(LANYX_YOMI_DIR ${LANYX_PROGRAM_DIR}/Yomi/Bin)
set(lanyx_user_programs)
foreach(program lanyx lanyx-agent lanyx-config)
    if(TARGET ${program})
        list(APPEND lanyx_user_programs ${program})
        set(lanyx_dir_${program} ${LANYX_PROGRAM_DIR})
    endif()
endforeach()
if(TARGET lanyx-yomi)
    list(APPEND lanyx_user_programs lanyx-yomi)
    set(lanyx_dir_lanyx-yomi ${LANYX_YOMI_DIR})
endif()
set(lanyx_modules)
if(TARGET LanyxAPI)
    list(APPEND lanyx_modules LanyxAPI)
endif()

set(lanyx_folder_targets ${lanyx_user_programs} ${lanyx_modules})
if(TARGET lanyx-reg)
    # Started by the API module, never by users: no link, no man page.
    list(APPEND lanyx_folder_targets lanyx-reg)
    set(lanyx_dir_lanyx-reg ${LANYX_YOMI_DIR})
endif()
foreach(target IN LISTS lanyx_folder_targets)
    set(dir ${LANYX_PROGRAM_DIR})
    if(DEFINED lanyx_dir_${target})
        set(dir ${lanyx_dir_${target}})
    endif()
    install(TARGETS ${target}
        RUNTIME DESTINATION ${dir}
        LIBRARY DESTINATION ${dir} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
set(lanyx_libraries)
if(lanyx_folder_targets)
    lanyx_private_libraries(lanyx_libraries ${lanyx_folder_targets})
    if(lanyx_libraries AND lanyx_modules)
        list(REMOVE_ITEM lanyx_libraries ${lanyx_modules})
    endif()
    if(lanyx_libraries)
        # Loaded, never run: no execute bit, as Debian expects of shared libraries.
        install(TARGETS ${lanyx_libraries}
            LIBRARY DESTINATION ${LANYX_PROGRAM_DIR}
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endif()
set(lanyx_installed ${lanyx_folder_targets} ${lanyx_libraries})
if(TARGET lanyx AND TARGET lanyx_platform_web_extension)
    install(TARGETS lanyx_platform_web_extension
        LIBRARY DESTINATION ${LANYX_PROGRAM_DIR}/web-extension
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND lanyx_installed lanyx_platform_web_extension)
endif()

foreach(program IN LISTS lanyx_user_programs)
    set(link ${lanyx_pkg_out}/bin/${program})
    file(MAKE_DIRECTORY ${lanyx_pkg_out}/bin)
    file(CREATE_LINK ../${lanyx_dir_${program}}/${program} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

set(lanyx_bin_programs ${lanyx_user_programs})
if(TARGET lanyx-marketplace)
    set_target_properties(lanyx-marketplace PROPERTIES INSTALL_RPATH "")
    install(TARGETS lanyx-marketplace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/marketplace/web)
        install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/marketplace/web/
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lanyx/web)
    endif()
    list(APPEND lanyx_bin_programs lanyx-marketplace)
    list(APPEND lanyx_installed lanyx-marketplace)
endif()

# The build tree has the installed shape (programs and libraries side by side in bin/), so the
# installed search path serves it too. Built that way, installing never edits a binary's search
# path; such edits have failed to match what the linker wrote for our shared libraries and left
# this machine's build folder in their search path.
if(lanyx_installed)
    set_target_properties(${lanyx_installed} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endif()

# Man pages of the programs in bin/.
set(lanyx_generated)
foreach(program IN LISTS lanyx_bin_programs)
    set(page ${lanyx_pkg_out}/man/${program}.1.gz)
    lanyx_gzip_file(${lanyx_pkg_src}/man/${program}.1 ${page})
    list(APPEND lanyx_generated ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

if(TARGET lanyx)
    # Icons: the SVG is the source; PNGs at the theme's usual sizes are drawn from it.
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    set(LANYX_ICON_SIZES 16 22 24 32 48 64 128 256)
    foreach(size IN LISTS LANYX_ICON_SIZES)
        set(icon ${lanyx_pkg_out}/icons/${size}x${size}/lanyx.png)
        add_custom_command(OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${lanyx_pkg_out}/icons/${size}x${size}
            COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${icon}
                    ${lanyx_pkg_src}/icons/lanyx.svg
            DEPENDS ${lanyx_pkg_src}/icons/lanyx.svg
            VERBATIM)
        list(APPEND lanyx_generated ${icon})
        install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    install(FILES ${lanyx_pkg_src}/icons/lanyx.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

    install(FILES ${lanyx_pkg_src}/desktop/lanyx.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${lanyx_pkg_src}/desktop/com.corvane.lanyx.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The Yomi platform's file types; their handler comes with lanyx-yomi.
    install(FILES ${lanyx_pkg_src}/desktop/lanyx-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME lanyx.xml)
endif()
if(TARGET lanyx-yomi)
    install(FILES ${lanyx_pkg_src}/desktop/lanyx-yomi.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

set(lanyx_changelog ${lanyx_pkg_out}/doc/changelog.gz)
lanyx_gzip_file(${lanyx_pkg_src}/debian/changelog ${lanyx_changelog})
list(APPEND lanyx_generated ${lanyx_changelog})
install(FILES ${lanyx_changelog} ${lanyx_pkg_src}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lanyx)

add_custom_target(lanyx_packaging_files ALL DEPENDS ${lanyx_generated})

# The installer plug-ins ship apart from the Debian package: a zip of the i686 build's DLLs.
if(TARGET installer_i686)
    set(LANYX_PLUGINS_ZIP ${CMAKE_BINARY_DIR}/lanyx-installer-plugins_${PROJECT_VERSION}.zip)
    add_custom_target(installer_plugins_zip
        COMMAND ${CMAKE_COMMAND} -DPLUGINS=${CMAKE_BINARY_DIR}/installer/i686/plugins
                -DOUTPUT=${LANYX_PLUGINS_ZIP} -P ${lanyx_pkg_src}/ZipPlugins.cmake
        DEPENDS installer_i686
        BYPRODUCTS ${LANYX_PLUGINS_ZIP}
        COMMENT "Packing the installer plug-ins into ${LANYX_PLUGINS_ZIP}"
        VERBATIM)
endif()

# `cmake --build build --target package` builds lanyx_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lanyx)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LANYX_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for customer-service agents of Bazaro sellers")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${lanyx_pkg_src}/debian/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lanyx.corvane.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Sounds reach a PulseAudio or PipeWire server only through canberra's pulse backend.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcanberra-pulse")
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
