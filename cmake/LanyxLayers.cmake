# lanyx_layer_include(<target> <source folder>)
# Makes the headers of <source folder> reachable by their folder path ("client/web/Header.h")
# for <target> and its users, and nothing else: each folder gets its own include root (a
# symlink in the build tree), so an include of a layer the target does not link fails to build
# instead of quietly working.

# The source tree: this one, or the tree a separate build (the fuzz targets) names.
if(NOT DEFINED LANYX_SOURCE_DIR)
    set(LANYX_SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()

function(lanyx_layer_include_root var folder)
    string(REPLACE "/" "_" name "${folder}")
    set(root "${CMAKE_BINARY_DIR}/include/${name}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT EXISTS "${root}/${folder}")
        file(CREATE_LINK "${LANYX_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
    endif()
    set(${var} "${root}" PARENT_SCOPE)
endfunction()

function(lanyx_layer_include target folder)
    lanyx_layer_include_root(root "${folder}")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()
