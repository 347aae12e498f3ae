# spdlog and fmt for the log file, header-only on both layers: Debian's libspdlog-dev and libfmt-dev.
# Header-only keeps the package free of two more shared libraries and lets the MinGW build take the
# very same headers (they are the same on every architecture).
# The cross build looks for them on the build host, outside its find root.
find_path(RAVELIN_SPDLOG_INCLUDE spdlog/spdlog.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(RAVELIN_FMT_INCLUDE fmt/format.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(ravelin_spdlog INTERFACE)
# Debian's spdlog/tweakme.h selects the external fmt (SPDLOG_FMT_EXTERNAL).
target_compile_definitions(ravelin_spdlog INTERFACE FMT_HEADER_ONLY)
if(CMAKE_CROSSCOMPILING)
    # A copy of the two header trees only: the build host's /usr/include must not reach the cross
    # compiler. Wide file names, so that the log path does not depend on the active code page.
    set(_headers ${CMAKE_BINARY_DIR}/spdlog-headers)
    file(COPY ${RAVELIN_SPDLOG_INCLUDE}/spdlog ${RAVELIN_FMT_INCLUDE}/fmt DESTINATION ${_headers})
    target_include_directories(ravelin_spdlog SYSTEM INTERFACE ${_headers})
    target_compile_definitions(ravelin_spdlog INTERFACE SPDLOG_WCHAR_FILENAMES)
else()
    target_include_directories(ravelin_spdlog SYSTEM INTERFACE ${RAVELIN_SPDLOG_INCLUDE} ${RAVELIN_FMT_INCLUDE})
endif()
