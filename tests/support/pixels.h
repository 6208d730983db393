// Reading pixels back in tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/image.h"

namespace kelvaro::testing {

// Every channel of one pixel, whatever the mode.
inline std::vector<int> pixel(const imaging::Image& image, int x, int y) {
  const uint8_t* p = image.pixels.ptr<uint8_t>(y) + x * image.pixels.channels();
  return std::vector<int>(p, p + image.pixels.channels());
}

// One pixel of an RGB picture.
inline cv::Vec3b rgb_pixel(const imaging::Image& image, int x, int y) { return image.pixels.at<cv::Vec3b>(y, x); }

// Each of the three channels within tolerance levels of the wanted colour.
inline bool near(cv::Vec3b px, cv::Vec3b want, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(px[c] - want[c]) > tolerance) return false;
  return true;
}

}  // namespace kelvaro::testing
