# Script (cmake -P): writes the CTest file of one GoogleTest program's
# suites. Inputs: PROGRAM, OUT, LABEL, WORKDIR. See gtest_suites.cmake.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "# Made by gtest_suites_list.cmake from ${PROGRAM}\n")
foreach(line IN LISTS lines)
  # A suite's line is its name and a dot, maybe a comment; tests are indented.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(NOT suite MATCHES "(^|/)DISABLED_")
      string(APPEND text
        "add_test([=[${suite}]=] [==[${PROGRAM}]==] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
        " TIMEOUT 300 LABELS ${LABEL})\n")
    endif()
  endif()
endforeach()
file(WRITE ${OUT}.new "${text}")
file(RENAME ${OUT}.new ${OUT})
