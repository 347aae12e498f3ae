# Cross build for 64-bit Windows with Debian's MinGW-w64. The -posix compilers carry the winpthreads
# thread model, without which std::thread and std::mutex are missing.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW-w64 sysroot and from the cross-built dependencies
# (scripts/build-windows-deps.sh); build tools still come from the host.
set(RAVELIN_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${RAVELIN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-built programs (tests included) run under Wine; the wrapper takes the Wine prefix first.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(RAVELIN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Throw-away Wine prefix of this build")
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh;${RAVELIN_WINE_PREFIX}")
endif()
