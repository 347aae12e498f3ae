# What `cmake --install` lays out, and the Debian package CPack makes of it: the program, its desktop
# entry, the icon in the hicolor theme, AppStream data, the manual page and the copyright notices.
# The program itself reads none of these files: its pages are compiled in, so it behaves the same from
# the build folder and from the installed tree.
include(GNUInstallDirs)

set(RAVELIN_RELEASE_DATE "2026-12-16" CACHE STRING "Date of the release RAVELIN_VERSION (YYYY-MM-DD)")
set(RAVELIN_PACKAGE_MAINTAINER "MERVAK <ravelin@mervak.de>" CACHE STRING
    "Maintainer of the Debian package (Name <address>)")
set(RAVELIN_SCREENSHOT_URL "https://updates.mervak.de/zelk-native/screenshot.png" CACHE STRING
    "Published picture of the start page, named in the AppStream data")

# The desktop entry, the icon and the AppStream data are named by the application id, which is also the
# program name and class the window reports (platform/gtk/gtk.app.cpp).
set(_app_id "de.mervak.zelk-native")
set(_linux ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)
set(_icons ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons)
set(_generated ${CMAKE_CURRENT_BINARY_DIR}/generated/packaging)
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/ravelin)

# Debian orders "~" before anything, as a semantic version orders a pre-release before its release;
# a "-" would start a Debian revision.
string(REPLACE "-" "~" RAVELIN_DEBIAN_VERSION "${RAVELIN_VERSION}")

# The changelog wants the date in RFC 2822 form, weekday included (Sakamoto's day-of-week method).
if(NOT RAVELIN_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "RAVELIN_RELEASE_DATE must read YYYY-MM-DD, not `${RAVELIN_RELEASE_DATE}`")
endif()
set(_year ${CMAKE_MATCH_1})
math(EXPR _month "${CMAKE_MATCH_2} + 0")
math(EXPR _day "${CMAKE_MATCH_3} + 0")
if(_month LESS 1 OR _month GREATER 12 OR _day LESS 1 OR _day GREATER 31)
    message(FATAL_ERROR "RAVELIN_RELEASE_DATE `${RAVELIN_RELEASE_DATE}` is no date")
endif()
set(_month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR _index "${_month} - 1")
list(GET _month_offsets ${_index} _offset)
set(_y ${_year})
if(_month LESS 3)
    math(EXPR _y "${_y} - 1")
endif()
math(EXPR _weekday "(${_y} + ${_y} / 4 - ${_y} / 100 + ${_y} / 400 + ${_offset} + ${_day}) % 7")
set(_weekdays Sun Mon Tue Wed Thu Fri Sat)
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _weekdays ${_weekday} _weekday_name)
list(GET _months ${_index} _month_name)
set(RAVELIN_RELEASE_DATE_RFC2822 "${_weekday_name}, ${_day} ${_month_name} ${_year} 00:00:00 +0000")

configure_file(${_linux}/${_app_id}.metainfo.xml.in ${_generated}/${_app_id}.metainfo.xml @ONLY)
configure_file(${_linux}/changelog.in ${_generated}/changelog @ONLY)

# Debian wants documentation compressed without a time stamp in the gzip header.
add_custom_command(
    OUTPUT ${_generated}/changelog.gz ${_generated}/ravelin.1.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\" && gzip -9n -c \"$3\" > \"$4\"" sh
            ${_generated}/changelog ${_generated}/changelog.gz ${_linux}/ravelin.1 ${_generated}/ravelin.1.gz
    DEPENDS ${_generated}/changelog ${_linux}/ravelin.1
    COMMENT "Compressing the changelog and the manual page"
    VERBATIM)
add_custom_target(ravelin_install_docs ALL DEPENDS ${_generated}/changelog.gz ${_generated}/ravelin.1.gz)

# Directories get 0755 whatever the umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
install(TARGETS ravelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_linux}/${_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size 16 24 32 48 64 256)
    install(FILES ${_icons}/ravelin-${_size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
            RENAME ${_app_id}.png)
endforeach()
install(FILES ${_icons}/ravelin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${_app_id}.svg)
install(FILES ${_generated}/${_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_generated}/ravelin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_linux}/copyright ${_generated}/changelog.gz DESTINATION ${_docdir})

# --- Debian package: cpack -G DEB in the build folder ---------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravelin)
set(CPACK_PACKAGE_VERSION ${RAVELIN_DEBIAN_VERSION})
set(CPACK_PACKAGE_VENDOR MERVAK)
set(CPACK_PACKAGE_CONTACT ${RAVELIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the Ravelin reporting service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ravelin gives plant staff one-click access to the Ravelin reporting service.
It stores the plant identifier and the password encrypted on the computer
and opens the service's login in its own window. At every start it asks
the maker's update server for a newer release.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RAVELIN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# No Homepage field: the project names none.
include(CPack)
