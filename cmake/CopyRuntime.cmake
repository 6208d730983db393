# cmake -DPROGRAMS=a.exe;b.exe -DLOADED=a.dll;b.dll -DDIRS=dir;dir -DDEST=folder
#       -DOBJDUMP=objdump -P CopyRuntime.cmake
# Copies into DEST the DLLs the programs load by name (LOADED) and every DLL
# the programs and those import, directly or through another, that lies in
# one of DIRS; the system's own DLLs (found nowhere in DIRS) are left to
# Windows.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${PROGRAMS}
  LIBRARIES ${LOADED}
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR system
  CONFLICTING_DEPENDENCIES_PREFIX conflicting
  DIRECTORIES ${DIRS}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  POST_INCLUDE_REGEXES "^/"
)
# A program finds a copy made by an earlier run beside itself, a library in
# DIRS finds the original: the original is the one.
foreach(name IN LISTS conflicting_FILENAMES)
  foreach(candidate IN LISTS conflicting_${name})
    if(NOT candidate MATCHES "^${DEST}/")
      list(APPEND found ${candidate})
      break()
    endif()
  endforeach()
endforeach()
foreach(dll IN LISTS LOADED found)
  file(COPY ${dll} DESTINATION ${DEST} FOLLOW_SYMLINK_CHAIN)
endforeach()
list(LENGTH found count)
message(STATUS "${count} DLLs beside the programs")
