# The cross-built libraries of scripts/build-windows-deps.sh as the targets the POSIX build gets from
# pkg-config and CMake packages, so that the rest of the build names them the same way. All static.
if(NOT RAVELIN_WINDOWS_DEPS OR NOT EXISTS ${RAVELIN_WINDOWS_DEPS}/lib/libsodium.a)
    message(FATAL_ERROR "RAVELIN_WINDOWS_DEPS must name the prefix made by scripts/build-windows-deps.sh")
endif()

function(ravelin_windows_library name)
    cmake_parse_arguments(ARG "" "" "LIBS;DEFINES;LINK" ${ARGN})
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    set(_files)
    foreach(_lib IN LISTS ARG_LIBS)
        set(_file ${RAVELIN_WINDOWS_DEPS}/lib/lib${_lib}.a)
        if(NOT EXISTS ${_file})
            message(FATAL_ERROR "${_file} is missing: run scripts/build-windows-deps.sh")
        endif()
        list(APPEND _files ${_file})
    endforeach()
    set_target_properties(${name} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${RAVELIN_WINDOWS_DEPS}/include
        INTERFACE_LINK_LIBRARIES "${_files};${ARG_LINK}"
        INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

# Without these defines the headers declare every function as imported from a DLL.
ravelin_windows_library(PkgConfig::SODIUM LIBS sodium DEFINES SODIUM_STATIC)
ravelin_windows_library(PkgConfig::LIBZIP LIBS zip DEFINES ZIP_STATIC LINK /usr/x86_64-w64-mingw32/lib/libz.a;advapi32)
ravelin_windows_library(PkgConfig::BROTLI LIBS brotlidec brotlienc brotlicommon)
# libcurl's URL parser only: update addresses are normalised the same way on every system.
ravelin_windows_library(CURL::libcurl LIBS curl DEFINES CURL_STATICLIB LINK ws2_32;bcrypt;advapi32;crypt32)
ravelin_windows_library(nlohmann_json::nlohmann_json)

find_package(GTest REQUIRED CONFIG PATHS ${RAVELIN_WINDOWS_DEPS} NO_DEFAULT_PATH)
