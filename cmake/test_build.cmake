# How test code is compiled: the test programs (dk_*_tests, e2e_*), the
# support libraries of tests/support, the client driver and the demos.
#
# Test code is most of what a build compiles, and little of what a test run
# spends its time in: the code under test is the libraries, built with the
# build type's flags. So test code is built at -Og with line tables only
# (DK_TEST_CODE_FLAGS), in about 40 % of the time -O2 takes; -Og keeps the
# flow analysis that the uninitialised-use and overflow warnings need. And
# every test program takes GoogleTest's header precompiled once
# (dk_gtest_pch) instead of parsing it in each of its sources.
set(DK_TEST_CODE_FLAGS "-Og;-g1" CACHE STRING "Compile options of test code (test programs and tests/support)")

# The precompiled GoogleTest header every test program reuses. It is built
# with the test programs' own options and definitions, so the compiler
# takes it for each of them: all of them are position-independent and
# define _REENTRANT, as the Qt and desktop libraries make the programs that
# link them (the C library's headers test the macro).
function(dk_gtest_pch)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/dk_gtest_pch.cpp CONTENT "// The precompiled GoogleTest header's own unit.\n")
  add_library(dk_gtest_pch OBJECT ${CMAKE_BINARY_DIR}/dk_gtest_pch.cpp)
  target_link_libraries(dk_gtest_pch PRIVATE GTest::gtest)
  target_compile_options(dk_gtest_pch PRIVATE ${DK_TEST_CODE_FLAGS} -fPIC -D_REENTRANT)
  target_precompile_headers(dk_gtest_pch PRIVATE <gtest/gtest.h>)
endfunction()

# Every target defined in dir and the folders below it.
function(dk_targets_below dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subdirs})
    dk_targets_below(${s} below)
    list(APPEND here ${below})
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

# Gives every target of test code the flags above, and every test program
# the precompiled header. Called once, after every folder is added.
function(dk_apply_test_build)
  dk_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR t STREQUAL "dk_gtest_pch")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    set(test_program OFF)
    if(t MATCHES "_tests$" OR t MATCHES "^e2e_")
      set(test_program ON)
    endif()
    if(test_program OR dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
      target_compile_options(${t} PRIVATE ${DK_TEST_CODE_FLAGS})
    endif()
    if(test_program)
      target_compile_options(${t} PRIVATE -fPIC -D_REENTRANT)
      target_precompile_headers(${t} REUSE_FROM dk_gtest_pch)
    endif()
  endforeach()
endfunction()

# dk_test_subset(<target> <program> <sources...>): a test program of a few
# of <program>'s sources (named relative to its folder), compiled and
# linked as <program> is. Built only when asked for by name.
function(dk_test_subset target program)
  get_target_property(dir ${program} SOURCE_DIR)
  set(srcs ${ARGN})
  list(TRANSFORM srcs PREPEND ${dir}/)
  add_executable(${target} EXCLUDE_FROM_ALL ${srcs})
  foreach(p LINK_LIBRARIES LINK_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
    get_target_property(v ${program} ${p})
    if(v)
      set_property(TARGET ${target} PROPERTY ${p} ${v})
    endif()
  endforeach()
endfunction()
