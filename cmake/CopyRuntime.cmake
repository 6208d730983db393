# cmake -DPROGRAMS=a.exe;b.exe -DDIRS=dir;dir -DDEST=folder -DOBJDUMP=objdump -P CopyRuntime.cmake
# Copies into DEST every DLL the programs import, directly or through
# another, that lies in one of DIRS; the system's own DLLs (found nowhere in
# DIRS) are left to Windows. A DLL that is already there and as new is left.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${PROGRAMS}
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR system
  DIRECTORIES ${DIRS}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  POST_INCLUDE_REGEXES "^/"
)
foreach(dll IN LISTS found)
  file(COPY ${dll} DESTINATION ${DEST} FOLLOW_SYMLINK_CHAIN)
endforeach()
list(LENGTH found count)
message(STATUS "${count} DLLs beside the programs")
