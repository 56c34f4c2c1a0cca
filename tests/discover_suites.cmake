# Run after a test program is built in a sanitizer build: writes one CTest test
# per GoogleTest suite of the program to CTEST_FILE, its tests in one process,
# or one per eight of its tests in a larger suite ("Suite#2" for the second
# eight), whose slow end-to-end tests would otherwise keep one processor busy
# long after the others are done. A process of an instrumented program takes
# a fifth of a second to start and to check for leaks at its end, which one
# process per test paid 1,500 times.
#   EXE          the test program
#   CTEST_FILE   the file to write
#   PROPERTIES   the file's set_tests_properties arguments after the test name
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}): ${errors}")
endif()

# The listing: "Suite." (with "  # TypeParam = ..." after a typed one), then
# each of its tests indented by two spaces (with "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    set(test "${CMAKE_MATCH_1}")
    # Disabled tests are children's entry points, run by their parents.
    if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${suite}" key)
    if(NOT DEFINED tests_${key})
      list(APPEND suites "${suite}")
      set(tests_${key} "")
    endif()
    list(APPEND tests_${key} "${suite}.${test}")
  endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH tests_${key} count)
  set(name "${suite}")
  set(part 1)
  foreach(first RANGE 0 ${count} 8)
    if(first EQUAL count)
      break()
    endif()
    list(SUBLIST tests_${key} ${first} 8 chunk)
    list(JOIN chunk ":" filter)
    if(count GREATER 8)
      set(name "${suite}#${part}")
      math(EXPR part "${part} + 1")
    endif()
    string(APPEND content "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
                          "set_tests_properties([==[${name}]==] PROPERTIES ${PROPERTIES})\n")
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
