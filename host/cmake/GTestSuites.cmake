# ravelin_add_gtest_suites(<target> [TIMEOUT <s>] [LABELS <label>...] [FIXTURES_REQUIRED <fixture>...])
# Registers one CTest per GoogleTest suite of <target>, listed when ctest runs, through the target's
# emulator. For cross builds tested under Wine: starting a Windows process there costs about a
# second, so one process per suite keeps the run short where one per case would take many minutes.
set(_ravelin_gtest_suites_script ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesDiscover.cmake)

function(ravelin_add_gtest_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;FIXTURES_REQUIRED" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    get_property(_emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${_include} CONTENT
"set(RAVELIN_GTEST_TARGET [==[${target}]==])
set(RAVELIN_GTEST_EXE [==[$<TARGET_FILE:${target}>]==])
set(RAVELIN_GTEST_EMULATOR [==[${_emulator}]==])
set(RAVELIN_GTEST_TIMEOUT [==[${ARG_TIMEOUT}]==])
set(RAVELIN_GTEST_LABELS [==[${ARG_LABELS}]==])
set(RAVELIN_GTEST_FIXTURES_REQUIRED [==[${ARG_FIXTURES_REQUIRED}]==])
set(RAVELIN_GTEST_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(RAVELIN_CMAKE_COMMAND [==[${CMAKE_COMMAND}]==])
include([==[${_ravelin_gtest_suites_script}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
