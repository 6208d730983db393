# Header-only libraries that are the same on every system, offered to the
# Windows cross-build from the build machine's Debian packages: each through
# a folder of its own, so the rest of /usr/include (glibc's headers) never
# reaches the Windows compiler.
function(kelvaro_host_headers target header_dir)
  find_path(_kelvaro_host_${target} ${header_dir} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/host-include/${target})
  file(MAKE_DIRECTORY ${dir})
  get_filename_component(first ${header_dir} DIRECTORY)
  if(NOT first)
    set(first ${header_dir})
  endif()
  file(CREATE_LINK ${_kelvaro_host_${target}}/${first} ${dir}/${first} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()

kelvaro_host_headers(nlohmann_json::nlohmann_json nlohmann/json.hpp)

# GoogleTest from its source package, built with the same compiler, before
# our warning flags: its own code is not ours to hold to them.
macro(kelvaro_googletest_from_source)
  find_path(KELVARO_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KELVARO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()
