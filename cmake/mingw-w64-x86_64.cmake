# Cross-compiling for 64-bit Windows from Linux with Debian's mingw-w64
# toolchain (g++-mingw-w64-x86-64-posix: the POSIX thread model, which
# std::thread and std::mutex need). Used as
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELVARO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVARO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVARO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVARO_MINGW_PREFIX}-windres)

# Headers and libraries come from the Windows sysroot only, never from the
# build machine's /usr/include; programs (code generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KELVARO_MINGW_PREFIX})
# The libraries cross-built by scripts/windows-deps.sh, when given: found
# before the toolchain's own, by CMake and by pkg-config alike.
set(KELVARO_WINDOWS_PREFIX "" CACHE PATH "Prefix of the cross-built Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVARO_WINDOWS_PREFIX)
if(KELVARO_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KELVARO_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} "${KELVARO_WINDOWS_PREFIX}/lib/pkgconfig:${KELVARO_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiled programs run under Wine on the build machine (tests).
find_program(KELVARO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KELVARO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVARO_WINE})
endif()
