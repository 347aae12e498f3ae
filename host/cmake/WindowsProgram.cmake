# ravelin.exe: start-up (main.cpp), the Win32 window layer, the web view layer when it is there, and
# the program's identity (version block, icon group 32512, manifest) compiled by windres.
set(RAVELIN_ICON_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons CACHE PATH
    "Folder holding ravelin-<size>.png for the sizes of the program icon group")
set(RAVELIN_ICON_SIZES 16 24 32 48 64 256)

# The icon group holds PNG images as they are (icotool --raw), one per size.
find_program(ICOTOOL icotool REQUIRED)
set(_icon_args)
set(_icon_pngs)
foreach(_size IN LISTS RAVELIN_ICON_SIZES)
    set(_png ${RAVELIN_ICON_DIR}/ravelin-${_size}.png)
    if(NOT EXISTS ${_png})
        message(FATAL_ERROR "${_png} is missing (scripts/make-images.sh renders the icon set)")
    endif()
    list(APPEND _icon_args --raw=${_png})
    list(APPEND _icon_pngs ${_png})
endforeach()
set(RAVELIN_ICO ${CMAKE_CURRENT_BINARY_DIR}/generated/windows/ravelin.ico)
add_custom_command(
    OUTPUT ${RAVELIN_ICO}
    COMMAND ${ICOTOOL} --create --output=${RAVELIN_ICO} ${_icon_args}
    DEPENDS ${_icon_pngs}
    COMMENT "Program icon group"
    VERBATIM)

# Windows wants four numbers; a pre-release suffix of the version text does not count.
if(NOT RAVELIN_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "RAVELIN_VERSION \"${RAVELIN_VERSION}\" does not start with major.minor.patch")
endif()
set(_major ${CMAKE_MATCH_1})
set(_minor ${CMAKE_MATCH_2})
set(_patch ${CMAKE_MATCH_3})
# A rebuild of one version ("1.2.3+2") gets its build number as the fourth field: Windows Installer
# replaces a file only by a newer file version, so an upgrade to the rebuild installs its program.
set(_build 0)
if(RAVELIN_VERSION MATCHES "\\+([0-9]+)$" AND CMAKE_MATCH_1 LESS_EQUAL 65535)
    set(_build ${CMAKE_MATCH_1})
endif()
set(RAVELIN_VERSION_COMMAS "${_major},${_minor},${_patch},${_build}")
set(RAVELIN_VERSION_DOTS "${_major}.${_minor}.${_patch}.${_build}")
set(RAVELIN_PRODUCT_NAME "Ravelin")
set(_res ${CMAKE_CURRENT_BINARY_DIR}/generated/windows)
configure_file(resources/windows/ravelin.manifest.in ${_res}/ravelin.manifest @ONLY)
configure_file(resources/windows/ravelin.rc.in ${_res}/ravelin.rc @ONLY)
set_source_files_properties(${_res}/ravelin.rc PROPERTIES
    OBJECT_DEPENDS "${RAVELIN_ICO};${_res}/ravelin.manifest")

# The window layer (win32.*.cpp) and, when it is in the tree, the WebView2 layer; without that layer
# the window's one web view call fails and start-up reports it.
file(GLOB RAVELIN_WIN32_UI_SOURCES CONFIGURE_DEPENDS src/platform/win32/win32.*.cpp)
file(GLOB RAVELIN_WEBVIEW2_SOURCES CONFIGURE_DEPENDS src/platform/webview2/*.cpp)
if(RAVELIN_WEBVIEW2_SOURCES)
    list(FILTER RAVELIN_WIN32_UI_SOURCES EXCLUDE REGEX "/win32\\.no_web_view\\.cpp$")
endif()
# Also linked by the window layer's tests, which run it without a web view.
set(RAVELIN_WIN32_LAYER_SOURCES ${RAVELIN_WIN32_UI_SOURCES})
list(FILTER RAVELIN_WIN32_LAYER_SOURCES EXCLUDE REGEX "/win32\\.(main_window|no_web_view)\\.cpp$")
add_library(ravelin_win32_layer STATIC ${RAVELIN_WIN32_LAYER_SOURCES})
target_link_libraries(ravelin_win32_layer PUBLIC ravelin_core user32 gdi32 shell32 ole32 PRIVATE ravelin_warnings)

list(FILTER RAVELIN_WIN32_UI_SOURCES INCLUDE REGEX "/win32\\.(main_window|no_web_view)\\.cpp$")
add_executable(ravelin WIN32 src/main.cpp ${RAVELIN_WIN32_UI_SOURCES} ${RAVELIN_WEBVIEW2_SOURCES} ${_res}/ravelin.rc)
target_link_libraries(ravelin PRIVATE ravelin_build_values ravelin_win32_layer ravelin_core ravelin_warnings)
