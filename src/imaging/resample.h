// Resampling as mature image libraries do it: a separable convolution whose
// kernel widens with the reduction factor, so reductions never alias.
#pragma once

#include <opencv2/core.hpp>

#include "imaging/image.h"

namespace kelvaro::imaging {

enum class Filter { nearest, box, bilinear, bicubic, lanczos };

// A source region whose edges may fall between pixels.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Resamples the box of src (the whole picture when box is empty) to exactly
// width x height. RGBA and LA are resampled with premultiplied alpha.
Image resize(const Image& src, int width, int height, Filter filter, Box box = {});

// The same on bare 8-bit pixels of any channel count (no alpha handling).
// dst is reused when it already has the right size and type.
void resample(const cv::Mat& src, cv::Mat& dst, int width, int height, Filter filter,
              Box box = {});

// For tests and benchmarks: the most threads one resampling may use. 0, the
// default, means one per core; small jobs always run on the calling thread.
void set_resample_threads(int count);

}  // namespace kelvaro::imaging
