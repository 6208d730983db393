# The lowest layers alone: platform and core, with their tests, and nothing
# of Tk, the imaging stack or the network. This is what the Windows
# cross-build makes (cmake/mingw-w64-x86_64.cmake) and runs under Wine:
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DKELVARO_PLATFORM_ONLY=ON
# The test binary is linked statically, so it needs no DLL of the toolchain
# beside it.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
find_package(Threads REQUIRED)

# nlohmann/json is header-only and the same on every system: the build
# machine's copy is offered through a folder of its own, so the rest of
# /usr/include (glibc's headers) never reaches the Windows compiler.
find_path(KELVARO_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_kelvaro_json_dir ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${_kelvaro_json_dir})
file(CREATE_LINK ${KELVARO_NLOHMANN_INCLUDE}/nlohmann ${_kelvaro_json_dir}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_kelvaro_json_dir})

if(WIN32)
  add_link_options(-static)
  # Windows 10 is the oldest system the family runs on.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
endif()

if(KELVARO_TESTS)
  # GoogleTest from its source package, built with the same compiler, before
  # our warning flags: its own code is not ours to hold to them.
  find_path(KELVARO_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KELVARO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

include(cmake/CompilerChecks.cmake)

add_subdirectory(src/platform)
add_subdirectory(src/core)

if(KELVARO_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

message(STATUS "kelvaro ${PROJECT_VERSION}: platform and core only, tests=${KELVARO_TESTS}")
