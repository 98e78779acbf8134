# lanyx_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <lock>])
# One GoogleTest executable; each test case becomes its own CTest test carrying the label. Every
# test links the shared rigs (tests/support).
# RESOURCE_LOCK keeps its cases from running beside other tests holding the same lock (for
# example "x_pointer" for GUI tests that move the pointer or press buttons on the shared display).
# WHOLE_FILE makes the executable one CTest test instead, so that what its suites set up once
# (a compositor) serves all of its cases.
function(lanyx_add_test name)
    cmake_parse_arguments(T "WHOLE_FILE" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} lanyx_test_support GTest::gmock GTest::gtest GTest::gtest_main lanyx_flags)
    set(lock)
    if(T_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    if(T_WHOLE_FILE)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock})
        return()
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock})
endfunction()
