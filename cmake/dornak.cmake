# dk_module(<name> DEPS <libs...> [TEST_DEPS <libs...>] [EXCLUDE <paths...>])
#
# EXCLUDE names files or subfolders (relative to the folder) that belong to
# another target, such as a subfolder that is a library of its own.
#
# Builds the folder's sources (every .cpp except *_test.cpp) into the static
# library dk_<name>, and the folder's *_test.cpp files into one GoogleTest
# program dk_<name>_tests registered with CTest, linked with the support
# library of tests/support/<name>/ when that folder has sources (see
# tests/support/CMakeLists.txt). New files are picked up on the next build
# without touching any CMakeLists.
function(dk_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(x ${M_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${x}(/|$)")
    list(FILTER tests EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${x}(/|$)")
  endforeach()
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(srcs)
    add_library(dk_${name} STATIC ${srcs})
    target_include_directories(dk_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(dk_${name} PUBLIC ${M_DEPS} ${M_LIBS})
  else()
    # A folder with headers only (so far) still offers its include path.
    add_library(dk_${name} INTERFACE)
    target_include_directories(dk_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(dk_${name} INTERFACE ${M_DEPS} ${M_LIBS})
  endif()
  # Recording fakes of the layers above this one (tests/support/<name>/).
  file(GLOB fakes CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/${name}/*.cpp)
  set(support "")
  if(fakes)
    set(support dk_support_${name})
  endif()
  if(DK_TESTS AND tests)
    add_executable(dk_${name}_tests ${tests})
    target_link_libraries(dk_${name}_tests PRIVATE dk_${name} ${support} ${M_TEST_DEPS}
                          dk_test_support GTest::gtest_main GTest::gmock)
    dk_gtest_suites(dk_${name}_tests ${name})
  endif()
endfunction()

# Compile option of every source of tests/support: marks its objects so
# that the program's link refuses them (app/program_link.ld).
set(DK_TEST_OBJECT_MARK
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/common/test_object_mark.h>")

# dk_golden_at_scales(<name> <gtest filter>)
#
# Runs the golden-picture tests of dk_<name>_tests (the filter names them)
# again on a screen of pixel ratio 2 and 1.5, as a high-density desktop
# shows the windows (see tests/support/ui_env/golden_compare.h).
function(dk_golden_at_scales name filter)
  if(DK_TESTS)
    foreach(scale 2 1.5)
      add_test(NAME ${name}_golden_at_${scale} COMMAND dk_${name}_tests --gtest_filter=${filter})
      set_tests_properties(${name}_golden_at_${scale} PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=${scale}"
                           LABELS ${name} TIMEOUT 300)
    endforeach()
  endif()
endfunction()
