# cmake -DPLUGINS=<folder> -DOUTPUT=<zip> -P ZipPlugins.cmake
# Packs every DLL under the plug-in folder, keeping the sub-folders (Quillet's two variants
# share one file name), with fixed times so that the same DLLs give the same zip.
if(NOT IS_DIRECTORY "${PLUGINS}")
    message(FATAL_ERROR "no plug-in folder ${PLUGINS}: build installer_i686 first")
endif()
file(GLOB_RECURSE dlls RELATIVE "${PLUGINS}" "${PLUGINS}/*.dll")
if(NOT dlls)
    message(FATAL_ERROR "no DLLs under ${PLUGINS}")
endif()
list(SORT dlls)
file(REMOVE "${OUTPUT}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf "${OUTPUT}" --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- ${dlls}
    WORKING_DIRECTORY "${PLUGINS}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
