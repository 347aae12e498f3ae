# Runs inside ctest (TEST_INCLUDE_FILES): lists the suites of one test program and adds a test for
# each. Variables come from the file that ravelin_add_gtest_suites generated.
if(NOT EXISTS "${RAVELIN_GTEST_EXE}")
    add_test("${RAVELIN_GTEST_TARGET}.not_built" "${RAVELIN_GTEST_EXE}")
    return()
endif()
execute_process(
    COMMAND ${RAVELIN_GTEST_EMULATOR} "${RAVELIN_GTEST_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${RAVELIN_GTEST_WORKING_DIRECTORY}"
    OUTPUT_VARIABLE _listing
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _result
    TIMEOUT 180)
set(_count 0)
if(_result EQUAL 0)
    string(REPLACE "\r" "" _listing "${_listing}")
    string(REPLACE "\n" ";" _lines "${_listing}")
    foreach(_line IN LISTS _lines)
        # Suite lines end with "." (then a "# TypeParam = ..." note for typed suites); cases are indented.
        if(_line MATCHES "^([A-Za-z0-9_/]+)\\.( +#.*)?$")
            set(_suite "${CMAKE_MATCH_1}")
            add_test("${_suite}" ${RAVELIN_GTEST_EMULATOR} "${RAVELIN_GTEST_EXE}" "--gtest_filter=${_suite}.*")
            set_tests_properties("${_suite}" PROPERTIES
                WORKING_DIRECTORY "${RAVELIN_GTEST_WORKING_DIRECTORY}"
                TIMEOUT "${RAVELIN_GTEST_TIMEOUT}"
                LABELS "${RAVELIN_GTEST_LABELS}"
                FIXTURES_REQUIRED "${RAVELIN_GTEST_FIXTURES_REQUIRED}"
                # A suite whose cases are all filtered away or missing would otherwise pass.
                FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
            math(EXPR _count "${_count} + 1")
        endif()
    endforeach()
endif()
if(_count EQUAL 0)
    # A program that cannot even list its tests is a failure, not an empty suite.
    string(REPLACE "\n" " " _errors "${_errors}")
    add_test("${RAVELIN_GTEST_TARGET}.listing" "${RAVELIN_CMAKE_COMMAND}" -E echo
        "no test suites listed by ${RAVELIN_GTEST_EXE} (status ${_result}): ${_errors}")
    set_tests_properties("${RAVELIN_GTEST_TARGET}.listing" PROPERTIES
        LABELS "${RAVELIN_GTEST_LABELS}" FAIL_REGULAR_EXPRESSION "no test suites listed")
endif()
