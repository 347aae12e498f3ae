# The release tooling's tests.
#   Windows: the program that stands in for ravelin.exe in the end-to-end update under Wine, which
#            host/tests/tools/release_tests.sh drives (scripts/test-windows.sh), and the printer of the
#            PowerShell arguments that the update hands over there.
#   Linux:   the install step's PowerShell command, built by the core and run by real PowerShell 7;
#            the release check tool (scripts/make-release.sh runs it) against releases made with minisign.
if(WIN32)
    if(TARGET ravelin_win32_layer)
        # The main window of ravelin.exe with a web view that does nothing: Wine has no WebView2 Runtime.
        add_executable(ravelin_update_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/release/update_stand_in.cpp
                       ${PROJECT_SOURCE_DIR}/host/src/platform/win32/win32.main_window.cpp)
        target_link_libraries(ravelin_update_stand_in PRIVATE ravelin_build_values ravelin_win32_layer ravelin_core
                              ravelin_warnings)
    endif()
    # The PowerShell arguments the core builds, printed under Wine for the update's PowerShell run.
    add_executable(print_install_arguments ${CMAKE_CURRENT_SOURCE_DIR}/tools/print_install_arguments.cpp)
    target_link_libraries(print_install_arguments PRIVATE ravelin_core ravelin_warnings)
    return()
endif()
if(RAVELIN_SANITIZE)
    return()
endif()

set(RAVELIN_POWERSHELL_VERSION 7.6.9 CACHE STRING "PowerShell (NuGet .NET tool) that runs the install command in tests")
set(RAVELIN_POWERSHELL_DIR ${CMAKE_BINARY_DIR}/powershell-${RAVELIN_POWERSHELL_VERSION})

add_executable(print_install_arguments ${CMAKE_CURRENT_SOURCE_DIR}/tools/print_install_arguments.cpp)
target_link_libraries(print_install_arguments PRIVATE ravelin_core ravelin_warnings)

# Installed once per build folder with the .NET SDK, from NuGet.
add_test(NAME install_powershell
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/release/install_powershell.sh ${RAVELIN_POWERSHELL_DIR}
            ${RAVELIN_POWERSHELL_VERSION})
set_tests_properties(install_powershell PROPERTIES FIXTURES_SETUP powershell TIMEOUT 600 LABELS release)

add_test(NAME powershell_install_command
    COMMAND ${RAVELIN_FIXTURES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tools/powershell_table.py
            --pwsh ${RAVELIN_POWERSHELL_DIR}/pwsh --printer $<TARGET_FILE:print_install_arguments>
            --work ${CMAKE_CURRENT_BINARY_DIR}/powershell-table)
set_tests_properties(powershell_install_command PROPERTIES FIXTURES_REQUIRED powershell TIMEOUT 900 LABELS release)

add_test(NAME release_check
    COMMAND ${RAVELIN_FIXTURES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/release/release_check_test.py
            --tool $<TARGET_FILE:ravelin_release_check> --work ${CMAKE_CURRENT_BINARY_DIR}/release-check)
set_tests_properties(release_check PROPERTIES TIMEOUT 300 LABELS release)
