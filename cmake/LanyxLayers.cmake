# lanyx_layer_include(<target> <source folder> <name>)
# Makes the headers of <source folder> reachable as "<name>/Header.h" for <target> and its
# users, and nothing else: each layer gets its own include root (a symlink in the build tree),
# so an include of a higher layer fails to build instead of quietly working.
function(lanyx_layer_include target folder name)
    set(root "${CMAKE_BINARY_DIR}/include/${name}")
    file(MAKE_DIRECTORY "${root}")
    if(NOT EXISTS "${root}/${name}")
        file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${name}" SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC "${root}")
endfunction()
