// Resampling a phone photo against OpenCV's cv::resize: a 4000x3000 RGB
// picture to 1080x810, a 346x346 thumbnail of its centre square, and a
// 3x enlargement. The "_threads1" rows run on one thread; the others use
// every core. (INTER_CUBIC and INTER_LINEAR do not widen their kernel when
// reducing, so they alias; INTER_AREA is the fair comparison there.)
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/resample.h"

namespace {

using kelvaro::imaging::Box;
using kelvaro::imaging::Filter;

const cv::Mat& photo(int width, int height, int channels) {
  static cv::Mat m;
  if (m.cols != width || m.rows != height || m.channels() != channels) {
    m.create(height, width, CV_8UC(channels));
    cv::RNG rng(1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, {0, 0}, 1.5);  // something like a photo's detail
  }
  return m;
}

struct Job {
  int src_width, src_height, width, height;
  Box box;  // empty: the whole picture
};

const Job kDownscale{4000, 3000, 1080, 810, {}};
const Job kThumbnail{4000, 3000, 346, 346, {500, 0, 3500, 3000}};
const Job kEnlarge{1000, 750, 3000, 2250, {}};

void ours(benchmark::State& state, Job job, Filter filter, int threads) {
  const cv::Mat& src = photo(job.src_width, job.src_height, 3);
  kelvaro::imaging::set_resample_threads(threads);
  cv::Mat dst;
  for (auto _ : state) {
    kelvaro::imaging::resample(src, dst, job.width, job.height, filter, job.box);
    benchmark::DoNotOptimize(dst.data);
  }
  kelvaro::imaging::set_resample_threads(0);
}

void opencv(benchmark::State& state, Job job, int interpolation, int threads) {
  const cv::Mat& src = photo(job.src_width, job.src_height, 3);
  const cv::Mat region =
      job.box.x1 > 0 ? src(cv::Rect(int(job.box.x0), int(job.box.y0), int(job.box.x1 - job.box.x0),
                                    int(job.box.y1 - job.box.y0)))
                     : src;
  const int before = cv::getNumThreads();
  if (threads > 0) cv::setNumThreads(threads);
  cv::Mat dst;
  for (auto _ : state) {
    cv::resize(region, dst, {job.width, job.height}, 0, 0, interpolation);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(before);
}

void ours_rgba(benchmark::State& state, Filter filter) {
  kelvaro::imaging::Image src;
  src.mode = kelvaro::imaging::Mode::RGBA;
  src.pixels = photo(4000, 3000, 4);
  for (auto _ : state) {
    auto out = kelvaro::imaging::resize(src, 1080, 810, filter);
    benchmark::DoNotOptimize(out.pixels.data);
  }
}

#define RESAMPLE_BENCH(fn, name, ...) \
  BENCHMARK_CAPTURE(fn, name, __VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()

// 4000x3000 -> 1080x810
RESAMPLE_BENCH(ours, downscale_bicubic, kDownscale, Filter::bicubic, 0);
RESAMPLE_BENCH(ours, downscale_bicubic_threads1, kDownscale, Filter::bicubic, 1);
RESAMPLE_BENCH(ours, downscale_lanczos, kDownscale, Filter::lanczos, 0);
RESAMPLE_BENCH(ours, downscale_bilinear, kDownscale, Filter::bilinear, 0);
RESAMPLE_BENCH(ours, downscale_box, kDownscale, Filter::box, 0);
RESAMPLE_BENCH(ours, downscale_nearest, kDownscale, Filter::nearest, 0);
RESAMPLE_BENCH(opencv, downscale_area, kDownscale, cv::INTER_AREA, 0);
RESAMPLE_BENCH(opencv, downscale_area_threads1, kDownscale, cv::INTER_AREA, 1);
RESAMPLE_BENCH(opencv, downscale_cubic, kDownscale, cv::INTER_CUBIC, 0);
RESAMPLE_BENCH(opencv, downscale_linear, kDownscale, cv::INTER_LINEAR, 0);

// The centre square of 4000x3000 -> 346x346
RESAMPLE_BENCH(ours, thumbnail_bicubic, kThumbnail, Filter::bicubic, 0);
RESAMPLE_BENCH(ours, thumbnail_bicubic_threads1, kThumbnail, Filter::bicubic, 1);
RESAMPLE_BENCH(ours, thumbnail_lanczos, kThumbnail, Filter::lanczos, 0);
RESAMPLE_BENCH(opencv, thumbnail_area, kThumbnail, cv::INTER_AREA, 0);
RESAMPLE_BENCH(opencv, thumbnail_area_threads1, kThumbnail, cv::INTER_AREA, 1);
RESAMPLE_BENCH(opencv, thumbnail_cubic, kThumbnail, cv::INTER_CUBIC, 0);

// 1000x750 -> 3000x2250
RESAMPLE_BENCH(ours, enlarge_bicubic, kEnlarge, Filter::bicubic, 0);
RESAMPLE_BENCH(ours, enlarge_lanczos, kEnlarge, Filter::lanczos, 0);
RESAMPLE_BENCH(opencv, enlarge_cubic, kEnlarge, cv::INTER_CUBIC, 0);
RESAMPLE_BENCH(opencv, enlarge_lanczos4, kEnlarge, cv::INTER_LANCZOS4, 0);

// 4000x3000 RGBA -> 1080x810 with premultiplied alpha
RESAMPLE_BENCH(ours_rgba, downscale_rgba_bicubic, Filter::bicubic);

}  // namespace

BENCHMARK_MAIN();
