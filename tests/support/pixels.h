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

// Random RGB pixels, the same for the same seed: any pixel taken from the
// wrong place shows.
inline imaging::Image noise_picture(int width, int height, int seed = 7) {
  imaging::Image im = imaging::Image::blank(width, height, imaging::Mode::RGB);
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(im.pixels, cv::RNG::UNIFORM, 0, 256);
  return im;
}

// The largest difference of any channel of any pixel.
inline double max_difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double most = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &most);
  return most;
}

// Same size, same type, every byte equal.
inline bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && max_difference(a, b) == 0;
}

}  // namespace kelvaro::testing
