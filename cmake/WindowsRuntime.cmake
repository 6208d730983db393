# The Windows programs' folder holds everything they load, so it runs as it
# is (under Wine in the tests) and the installer copies it whole: the DLLs
# each program imports, found by following the imports (cmake/CopyRuntime.cmake)
# through the cross-built libraries and the toolchain's runtime, and Tcl and
# Tk's script libraries in lib/, where the programs point Tcl before it starts,
# the packaged files, as an installed program has them,
# and fontconfig's configuration in etc/fonts, where its DLL looks when it
# lies in a folder not named bin or lib.
set(_kelvaro_dll_dirs ${KELVARO_WINDOWS_PREFIX}/bin)
foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE _kelvaro_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_kelvaro_runtime_dir ${_kelvaro_runtime} DIRECTORY)
  list(APPEND _kelvaro_dll_dirs ${_kelvaro_runtime_dir})
endforeach()
list(REMOVE_DUPLICATES _kelvaro_dll_dirs)

get_property(_kelvaro_tool_programs GLOBAL PROPERTY KELVARO_TOOL_PROGRAMS)
set(_kelvaro_programs kelvaro)
while(_kelvaro_tool_programs)
  list(POP_FRONT _kelvaro_tool_programs program tool_class)
  list(APPEND _kelvaro_programs ${program})
endwhile()
if(KELVARO_TESTS)
  list(APPEND _kelvaro_programs kelvaro_windows_tests)
endif()
set(_kelvaro_program_files "")
foreach(program IN LISTS _kelvaro_programs)
  list(APPEND _kelvaro_program_files $<TARGET_FILE:${program}>)
endforeach()

# The libraries the programs load by name on first use, which no import names.
set(_kelvaro_loaded "")
foreach(name ${KELVARO_CURL_LIBRARY} ${KELVARO_HEIF_LIBRARY} ${KELVARO_DE265_LIBRARY})
  list(APPEND _kelvaro_loaded ${KELVARO_WINDOWS_PREFIX}/bin/${name})
endforeach()

add_custom_target(kelvaro_windows_runtime ALL
  COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${_kelvaro_program_files}" "-DLOADED=${_kelvaro_loaded}"
          "-DDIRS=${_kelvaro_dll_dirs}"
          -DDEST=${CMAKE_BINARY_DIR}/bin -DOBJDUMP=${CMAKE_OBJDUMP}
          -P ${PROJECT_SOURCE_DIR}/cmake/CopyRuntime.cmake
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${KELVARO_WINDOWS_PREFIX}/lib/tcl8.6 ${CMAKE_BINARY_DIR}/bin/lib/tcl8.6
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${KELVARO_WINDOWS_PREFIX}/lib/tk8.6 ${CMAKE_BINARY_DIR}/bin/lib/tk8.6
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${KELVARO_WINDOWS_PREFIX}/etc/fonts ${CMAKE_BINARY_DIR}/bin/etc/fonts
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${CMAKE_BINARY_DIR}/bin
  COMMENT "The DLLs and script libraries the Windows programs load"
  VERBATIM)
# After the programs are linked (a dependency per program, as the list is
# only known now).
foreach(program IN LISTS _kelvaro_programs)
  add_dependencies(kelvaro_windows_runtime ${program})
endforeach()

# An install is the same folder.
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/ DESTINATION ${KELVARO_INSTALL_BIN}
  FILES_MATCHING PATTERN "*.dll" PATTERN "lib/*" PATTERN "etc/*")
