# The fuzz targets as tests of the main build (included from tests/CMakeLists.txt). They need
# clang's libFuzzer, so they are built apart (CMakeLists.txt here) and the main build stays on
# g++; they carry their own sanitizers, so the sanitizer build does not build them again.
find_program(LANYX_CLANGXX NAMES clang++ clang++-14)
find_program(LANYX_CLANG NAMES clang clang-14)
if(LANYX_CLANGXX AND LANYX_CLANG AND NOT LANYX_SANITIZE)
    include(ExternalProject)
    include(${CMAKE_CURRENT_LIST_DIR}/Targets.cmake)
    # scripts/fuzz.sh builds in the same folder with the same settings.
    set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
    set(fuzzers)
    foreach(target IN LISTS LANYX_FUZZ_TARGETS)
        list(APPEND fuzzers ${fuzz_dir}/${target}_fuzzer)
    endforeach()
    ExternalProject_Add(lanyx_fuzzers
        SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
        BINARY_DIR ${fuzz_dir}
        CMAKE_ARGS
            -DCMAKE_CXX_COMPILER=${LANYX_CLANGXX}
            -DCMAKE_C_COMPILER=${LANYX_CLANG}
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
            -DLANYX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${fuzzers})
    # Each runs for 30 s over a fresh copy of its seeds in the build tree: new inputs never
    # land in the source tree.
    foreach(target IN LISTS LANYX_FUZZ_TARGETS)
        add_test(NAME ${target}_fuzz
            COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-fuzzer.sh --fresh ${fuzz_dir}/${target}_fuzzer
                ${CMAKE_CURRENT_LIST_DIR}/corpus/${target} ${fuzz_dir}/test-runs/${target} 30)
        set_tests_properties(${target}_fuzz PROPERTIES LABELS "fuzz;unit" TIMEOUT 120)
    endforeach()
endif()
