# ONNX Runtime: the headers at build time; the library itself is loaded when
# the first cut-out needs it, from the folder the programs live in (or the
# prefix's lib/kelvaro when installed), so a
# program that never cuts anything out never pays for loading it.
# scripts/dev.sh fetches both into ONNXRUNTIME_ROOT (lib/ and include/).
if(DEFINED ENV{KELVARO_DEPS_DIR})
  set(_ort_default $ENV{KELVARO_DEPS_DIR}/onnxruntime-1.30.0)
else()
  set(_ort_default $ENV{HOME}/.cache/kelvaro/onnxruntime-1.30.0)
endif()
set(ONNXRUNTIME_ROOT ${_ort_default} CACHE PATH "ONNX Runtime: lib/ and include/")

find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_cxx_api.h
  PATHS ${ONNXRUNTIME_ROOT}/include/onnxruntime ${ONNXRUNTIME_ROOT}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(WIN32)
  set(ONNXRUNTIME_LIBRARY_NAME onnxruntime.dll)
else()
  set(ONNXRUNTIME_LIBRARY_NAME libonnxruntime.so.1)
endif()
set(ONNXRUNTIME_LIBRARY ${ONNXRUNTIME_ROOT}/lib/${ONNXRUNTIME_LIBRARY_NAME})
if(NOT ONNXRUNTIME_INCLUDE_DIR OR NOT EXISTS ${ONNXRUNTIME_LIBRARY})
  message(FATAL_ERROR "ONNX Runtime not found under ${ONNXRUNTIME_ROOT}: "
                      "run scripts/dev.sh, or set ONNXRUNTIME_ROOT")
endif()

add_library(onnxruntime_headers INTERFACE)
target_include_directories(onnxruntime_headers SYSTEM INTERFACE ${ONNXRUNTIME_INCLUDE_DIR})
target_compile_definitions(onnxruntime_headers INTERFACE
  ORT_API_MANUAL_INIT ONNXRUNTIME_LIBRARY_NAME="${ONNXRUNTIME_LIBRARY_NAME}")
if(WIN32 AND NOT MSVC)
  # The headers leave an annotation and a calling-convention keyword of
  # Microsoft's compiler undefined for other compilers on Windows.
  # (A macro with arguments as an option: CMake's definitions take none.)
  target_compile_definitions(onnxruntime_headers INTERFACE _stdcall=__stdcall)
  target_compile_options(onnxruntime_headers INTERFACE "-D_Return_type_success_(expr)=")
endif()

# The build tree's programs find it beside them, as installed ones do.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(CREATE_LINK ${ONNXRUNTIME_LIBRARY} ${CMAKE_BINARY_DIR}/bin/${ONNXRUNTIME_LIBRARY_NAME} SYMBOLIC)
install(FILES ${ONNXRUNTIME_LIBRARY} DESTINATION ${KELVARO_INSTALL_LIB})
