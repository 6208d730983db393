#include "jobs/blur_areas.h"

#include <algorithm>
#include <cmath>

#include "core/utf8_path.h"
#include "imaging/blur.h"
#include "imaging/resample.h"

namespace kelvaro::tools {

namespace {

// A Gaussian this wide leaves no detail finer than a fraction of its own
// width, so a wide one is worked out on the region reduced by sigma / 8
// (each block averaged), where it is 8 pixels wide, and enlarged back
// bilinearly. What comes out differs from the blur at full size by a level
// or two, at a small part of the work: a 1000-pixel box (sigma 125) is
// blurred 67 pixels wide.
constexpr double REDUCED_SIGMA = 8;

// Blurs region (a view into the picture) in place. The enlargement writes
// straight into it: a fresh buffer the size of the box would cost a page
// fault for every 4 KB of it, on every box.
void blur_in_place(cv::Mat& region, imaging::Mode mode, double sigma) {
  const int f = static_cast<int>(sigma / REDUCED_SIGMA);
  if (f < 2) {
    imaging::gaussian_blur(imaging::Image{region, mode, {}}, sigma).pixels.copyTo(region);
    return;
  }
  const int w = std::max(1, (region.cols + f / 2) / f), h = std::max(1, (region.rows + f / 2) / f);
  cv::Mat small;
  imaging::resample(region, small, w, h, imaging::Filter::box);
  // The reduction is a little different along each axis once rounded.
  const double reduced = sigma * 0.5 * (double(w) / region.cols + double(h) / region.rows);
  const imaging::Image soft = imaging::gaussian_blur(imaging::Image{small, mode, {}}, reduced);
  imaging::resample(soft.pixels, region, region.cols, region.rows, imaging::Filter::bilinear);
}

}  // namespace

Hiding hiding_of(std::string_view entry) {
  if (entry == HIDING_BLUR) return Hiding::blur;
  const std::string_view blocks = "مربعات";
  if (entry.starts_with(blocks) && (entry.size() == blocks.size() || entry[blocks.size()] == ' '))
    return Hiding::pixelate;
  return Hiding::black;
}

int blur_radius(int box_width) { return std::max(6, box_width / 8); }

int block_size(int box_width) { return std::max(4, box_width / 10); }

std::optional<cv::Rect> box_between(cv::Point2d a, cv::Point2d b, cv::Size picture) {
  // NaN and huge values land inside the limits too.
  auto limit = [](double v, int most) { return v > 0 ? static_cast<int>(std::min(v, double(most))) : 0; };
  const int x0 = limit(std::min(a.x, b.x), picture.width), x1 = limit(std::max(a.x, b.x), picture.width);
  const int y0 = limit(std::min(a.y, b.y), picture.height), y1 = limit(std::max(a.y, b.y), picture.height);
  if (x1 - x0 < SMALLEST_BOX || y1 - y0 < SMALLEST_BOX) return std::nullopt;
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

void hide_box(imaging::Image& picture, cv::Rect box, Hiding how) {
  box &= cv::Rect(0, 0, picture.width(), picture.height());
  if (box.empty()) return;
  // A view of the picture's own pixels: every change lands in place.
  cv::Mat region = picture.pixels(box);
  switch (how) {
    case Hiding::blur: {
      blur_in_place(region, picture.mode, blur_radius(box.width));
      break;
    }
    case Hiding::pixelate: {
      const int s = block_size(box.width);
      cv::Mat small;
      imaging::resample(region, small, std::max(1, box.width / s), std::max(1, box.height / s),
                        imaging::Filter::bicubic);
      imaging::resample(small, region, box.width, box.height, imaging::Filter::nearest);
      break;
    }
    case Hiding::black:
      // Opaque black: a cleared alpha would hide nothing once flattened.
      region.setTo(picture.mode == imaging::Mode::RGBA ? cv::Scalar(0, 0, 0, 255)
                   : picture.mode == imaging::Mode::LA ? cv::Scalar(0, 255)
                                                       : cv::Scalar::all(0));
      break;
  }
}

std::string blurred_name(const std::filesystem::path& photo) {
  return core::utf8_string(photo.stem()) + " - متموهة.jpg";
}

}  // namespace kelvaro::tools
