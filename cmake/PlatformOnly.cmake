# The lowest layers alone: platform and core, with their tests, and nothing
# of Tk, the imaging stack or the network. This is what the Windows
# cross-build makes (cmake/mingw-w64-x86_64.cmake) and runs under Wine:
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DKELVARO_PLATFORM_ONLY=ON
# The test binary is linked statically, so it needs no DLL of the toolchain
# beside it.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
find_package(Threads REQUIRED)

include(cmake/HostHeaders.cmake)

if(WIN32)
  add_link_options(-static)
  # Windows 10 is the oldest system the family runs on.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
endif()

if(KELVARO_TESTS)
  kelvaro_googletest_from_source()
endif()

include(cmake/CompilerChecks.cmake)

add_subdirectory(src/platform)
add_subdirectory(src/core)

if(KELVARO_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

message(STATUS "kelvaro ${PROJECT_VERSION}: platform and core only, tests=${KELVARO_TESTS}")
