if(WIN32)
  # The cross-built OpenCV brings its own CMake config, with the same targets.
  find_package(OpenCV REQUIRED CONFIG COMPONENTS core imgproc imgcodecs photo)
  return()
endif()

# Debian's OpenCV module packages (libopencv-core-dev and friends) ship no
# CMake config; the full libopencv-dev that has one drags in half a gigabyte.
# Make the imported targets by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc imgcodecs photo)
  find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
  add_library(opencv_${module} SHARED IMPORTED)
  set_target_properties(opencv_${module} PROPERTIES
    IMPORTED_LOCATION ${OPENCV_${module}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
endforeach()
target_link_libraries(opencv_imgproc INTERFACE opencv_core)
target_link_libraries(opencv_imgcodecs INTERFACE opencv_imgproc)
target_link_libraries(opencv_photo INTERFACE opencv_imgproc)
