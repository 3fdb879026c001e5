# dk_gtest_suites(<program> <label>)
#
# Registers a module's GoogleTest program with CTest one test suite at a
# time: each suite runs as one process (`--gtest_filter=Suite.*`) and is
# named for the suite, so `ctest -R Suite` still picks it out. A process per
# single test spent more of the suite's time starting sanitized programs
# and checking them for leaks than running the tests; the module programs'
# tests keep no state from one test to the next that a fresh process would
# hide (each program also passes run whole). The scenarios of tests/e2e
# stay one test a process: they are few, long, and spread best one by one.
#
# The suites are listed after each link (the program's --gtest_list_tests)
# into a file that CTest reads when it runs.
function(dk_gtest_suites program label)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${program}> -D OUT=${list_file}
            -D LABEL=${label} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites_list.cmake
    BYPRODUCTS ${list_file}
    VERBATIM)
  # Until the program is built, CTest shows it as one test that fails.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${list_file}]==])\n"
    "  include([==[${list_file}]==])\n"
    "else()\n"
    "  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
