# Read by ctest (a test include file): adds one test per GoogleTest suite of
# a test program that runs under an emulator (wine64), named PREFIX:SUITE.
# Starting a Wine process costs far more than most tests, and now and then
# a start stalls for many seconds, so the program runs once per suite rather
# than once per test; gtest's own output names any test that fails.
# Set before: ZA_PROGRAM (the test program), ZA_EMULATOR, ZA_PREFIX.

execute_process(
  COMMAND ${ZA_EMULATOR} ${ZA_PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 300)
if(NOT result EQUAL 0)
  # A program that cannot list its tests fails as one test of its own.
  add_test("${ZA_PREFIX}:list-tests" ${ZA_EMULATOR} ${ZA_PROGRAM} --gtest_list_tests)
  return()
endif()

string(REPLACE "\r" "" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot
  # ("Suite." or "Instances/Suite.  # TypeParam = ..."); its tests follow,
  # indented.
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${ZA_PREFIX}:${suite}" ${ZA_EMULATOR} ${ZA_PROGRAM} "--gtest_filter=${suite}.*" --gtest_brief=1)
  endif()
endforeach()
