# Warnings, warnings as errors, sanitizers and the compiler cache, for every
# target of the project. Included once, before the first target.
#
#   KELVARO_WERROR    any warning fails the build (on in CI, through
#                     `scripts/dev.sh test`)
#   KELVARO_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer; the first
#                     fault ends the program, so a test that meets one fails
#   KELVARO_FUZZ      libFuzzer coverage for every library, for tests/fuzz
#   KELVARO_CCACHE    compile through ccache when it is installed
#   KELVARO_UNITY     compile sources in groups (on by default)

option(KELVARO_WERROR "Treat compiler warnings as errors" OFF)
option(KELVARO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KELVARO_CCACHE "Use ccache when it is installed" ON)

if(MSVC)
  # C4100 (unreferenced parameter) is the MSVC twin of -Wunused-parameter:
  # overrides and callbacks keep parameter names that say what they are.
  add_compile_options(/W4 /wd4100)
  if(KELVARO_WERROR)
    add_compile_options(/WX)
  endif()
else()
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
  if(KELVARO_WERROR)
    add_compile_options(-Werror)
  endif()
  # RelWithDebInfo keeps line tables only: backtraces and sanitizer reports
  # still name file and line, and the build takes about half the time that
  # full debug information costs. A Debug build has everything.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Each library and the test binary compile as a few large files made of eight
# sources each: the headers they share (OpenCV, GoogleTest, JSON, the standard
# library) are parsed and their templates compiled once per group instead of
# once per file, which more than halves a clean build. Names private to a
# source file must therefore differ from those of its neighbours.
option(KELVARO_UNITY "Compile sources in groups (unity build)" ON)
set(CMAKE_UNITY_BUILD ${KELVARO_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
if(KELVARO_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC takes a source file included into a group for a header, and warns
  # about its classes holding types of its anonymous namespace.
  add_compile_options(-Wno-subobject-linkage)
endif()

if(KELVARO_SANITIZE)
  if(MSVC)
    # MSVC has AddressSanitizer only; its fault reports are fatal already.
    add_compile_options(/fsanitize=address)
  else()
    # -fno-sanitize-recover makes undefined behaviour end the program like an
    # address fault, instead of printing a line the test run would not notice.
    set(_kelvaro_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
    add_compile_options(${_kelvaro_sanitize})
    add_link_options(${_kelvaro_sanitize})
  endif()
endif()

# Fuzzing: every library is built with libFuzzer's coverage hooks; only the
# fuzz targets link libFuzzer's own main (tests/fuzz). Always together with
# the sanitizers: a fault that goes unnoticed is no finding.
option(KELVARO_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
if(KELVARO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KELVARO_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT KELVARO_SANITIZE)
    message(FATAL_ERROR "KELVARO_FUZZ needs KELVARO_SANITIZE=ON")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KELVARO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(KELVARO_CCACHE_PROGRAM ccache)
  if(KELVARO_CCACHE_PROGRAM)
    # Precompiled headers are cached only when ccache is told to trust them.
    # Paths inside the source tree are hashed relative to it, and the build
    # folder's own path not at all, so another clone of the same commit (CI's)
    # finds what this one compiled.
    set(_kelvaro_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
                          CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${KELVARO_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_kelvaro_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_kelvaro_launcher})
  endif()
endif()

message(STATUS "kelvaro checks: werror=${KELVARO_WERROR} sanitize=${KELVARO_SANITIZE} "
               "fuzz=${KELVARO_FUZZ} launcher=${CMAKE_CXX_COMPILER_LAUNCHER}")
