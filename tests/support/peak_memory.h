// The process's own resident memory from /proc (Linux): now, and at its
// highest since the last reset, so a test can measure the peak of one call;
// and a picture that is small on disk and huge in memory to measure it with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/encode.h"
#include "imaging/image.h"

namespace kelvaro::testing {

namespace detail {
// A "Vm...:  123 kB" line of /proc/self/status, in bytes; 0 when missing.
inline size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}
}  // namespace detail

// Starts a new high-water mark at the present resident size.
inline bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

inline size_t resident_memory() { return detail::status_bytes("VmRSS"); }
inline size_t peak_memory() { return detail::status_bytes("VmHWM"); }

// A flat 14000 x 12000 RGBA picture: a file of well under a megabyte that
// decodes to 672 MB. Returns the bytes of one decoded copy.
inline size_t write_huge_flat_png(const std::filesystem::path& path) {
  constexpr int width = 14000, height = 12000;
  std::filesystem::create_directories(path.parent_path());
  imaging::save_image(imaging::Image::blank(width, height, imaging::Mode::RGBA, cv::Scalar(40, 90, 200, 255)), path);
  return size_t{width} * height * 4;
}

}  // namespace kelvaro::testing
