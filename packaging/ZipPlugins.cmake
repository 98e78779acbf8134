# cmake -DPLUGINS=<folder> -DOUTPUT=<zip> -P ZipPlugins.cmake
# Packs every DLL under the plug-in folder, keeping the sub-folders (Quillet's two variants
# share one file name), with fixed times so that the same DLLs give the same zip.
if(NOT IS_DIRECTORY "${PLUGINS}")
    message(FATAL_ERROR "no plug-in folder ${PLUGINS}: build installer_i686 first")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The zip is written by a script of ours: cmake's own archiver stores the files' access times,
# so reading the DLLs between two packs would change the zip.
execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/zip_plugins.py "${PLUGINS}" "${OUTPUT}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
