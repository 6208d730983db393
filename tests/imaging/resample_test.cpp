/*
 * Checks the resampler against several kinds of evidence: lines computed by hand, properties that
 * hold for a whole class of input, OpenCV's own area reduction, and its own output under another
 * thread count. The inputs are small patterns or seeded noise, so a failure repeats exactly. The
 * raw resample tests treat channels alike, while the resize tests at the end use whole images,
 * where alpha decides how colours may mix.
 */
#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace kelvaro::imaging {
namespace {

constexpr Filter kFilters[] = {Filter::nearest, Filter::box, Filter::bilinear, Filter::bicubic,
                               Filter::lanczos};

std::string name(Filter f) {
  switch (f) {
    case Filter::nearest:
      return "nearest";
    case Filter::box:
      return "box";
    case Filter::bilinear:
      return "bilinear";
    case Filter::bicubic:
      return "bicubic";
    case Filter::lanczos:
      return "lanczos";
  }
  return "?";
}

// The seed fixes the picture, so two calls with the same arguments give equal bytes. The upper
// bound 256 is exclusive, which makes the range 0 to 255.
cv::Mat noise(int width, int height, int channels, uint64_t seed) {
  cv::Mat m(height, width, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// A Mat that is a view into a wider one has gaps between its rows. Cloning packs the rows, so one
// run of total * elemSize bytes holds exactly the pixels.
std::vector<uint8_t> values(const cv::Mat& m) {
  cv::Mat c = m.isContinuous() ? m : m.clone();
  return {c.data, c.data + c.total() * c.elemSize()};
}

// Resets the thread count even when a test fails half-way.
struct ThreadCount {
  explicit ThreadCount(int n) { set_resample_threads(n); }
  ~ThreadCount() { set_resample_threads(0); }
};

// At equal size each output centre falls on a source pixel centre, where the interpolating kernels
// weigh that pixel 1 and its neighbours 0. The result must therefore be exact, even for bicubic
// and lanczos.
TEST(Resample, SameSizeWholeBoxIsACopy) {
  for (int cn = 1; cn <= 4; ++cn) {
    const cv::Mat src = noise(13, 7, cn, 10 + cn);
    for (Filter f : kFilters) {
      cv::Mat dst;
      resample(src, dst, 13, 7, f);
      EXPECT_EQ(values(dst), values(src)) << name(f) << ", " << cn << " channels";
    }
  }
}

// One line of grey, resampled along it. Each case is run as a row, as a
// column, and as pictures of several identical rows resized in both
// directions (which must give that row every time).
struct LineCase {
  const char* what;
  std::vector<uint8_t> src;
  double x0, x1;  // the box along the line; both 0 for the whole line
  Filter filter;
  std::vector<uint8_t> want;
};

const std::vector<uint8_t> kRamp = {0, 20, 40, 60, 80};
const std::vector<uint8_t> kStep = {0, 0, 0, 0, 255, 255, 255, 255};
const std::vector<uint8_t> kStepDoubled = {0,   0,   0,   0,   0,   0,   0,   52,
                                           203, 255, 255, 255, 255, 255, 255, 255};

// Output i of n is centred at x0 + (i + 0.5) * (x1 - x0) / n, and source pixel k is centred at k +
// 0.5. For the box 0.5 to 2.5 enlarged to four, the first centre is 0.5 + 0.5 * 0.5 = 0.75, a
// quarter of the way from pixel 0 to pixel 1, hence 5 on the ramp.
const LineCase kLineCases[] = {
    {"box halves", {10, 20, 40, 80}, 0, 0, Filter::box, {15, 60}},
    // Triangle stretched to support 2: weights 3/4, 3/4, 1/4 (the fourth tap
    // falls outside), renormalised: (3*10 + 3*20 + 40) / 7 and (20 + 3*40 + 3*80) / 7.
    {"bilinear halves", {10, 20, 40, 80}, 0, 0, Filter::bilinear, {19, 54}},
    // Keys a = -0.5 at distances 1.25, 0.25, 0.75, 1.75 from the centres:
    // -0.0703125, 0.8671875, 0.2265625, -0.0234375. Output 7 = 255 * 0.203125,
    // output 8 = 255 * 0.796875; the overshoot either side is clamped.
    {"bicubic doubles a step", kStep, 0, 0, Filter::bicubic, kStepDoubled},
    // Box {0.5, 2.5}: centres 1.0 and 2.0.
    {"fractional box, bilinear", kRamp, 0.5, 2.5, Filter::bilinear, {10, 30}},
    {"fractional box, nearest", kRamp, 0.5, 2.5, Filter::nearest, {20, 40}},
    // Centres 0.75, 1.25, 1.75, 2.25.
    {"fractional box enlarged", kRamp, 0.5, 2.5, Filter::bilinear, {5, 15, 25, 35}},
    // Centre 1.0: taps at distances 1.5 (outside, dropped), 0.5, 0.5, 1.5
    // weighing -0.0625, 0.5625, 0.5625, -0.0625, so
    // (0.5625 * 20 - 0.0625 * 40) / 1.0625 = 8.2; centre 2.0 is exact.
    {"fractional box, bicubic", kRamp, 0.5, 2.5, Filter::bicubic, {8, 30}},
    // Centre 0 (f = 2): taps at 0.5 and 1.5 weigh 3/4 and 1/4, the two
    // outside are dropped; centre 2: (0 + 3*20 + 3*40 + 60) / 8.
    {"box partly outside", kRamp, -1, 3, Filter::bilinear, {5, 30}},
    {"box partly outside, nearest", kRamp, -2, 2, Filter::nearest, {0, 0, 0, 20}},
    // Samples past the edge are taken at the edge.
    {"box wholly outside", kRamp, 6, 8, Filter::bilinear, {80, 80}},
    {"box wholly outside, nearest", kRamp, -4, -2, Filter::nearest, {0, 0}},
};

// The Mat constructor only wraps the vector's memory and wants a non-const pointer. The clone
// gives the result its own pixels, so later writes cannot reach the constant tables.
cv::Mat line_mat(const std::vector<uint8_t>& v) {
  return cv::Mat(1, static_cast<int>(v.size()), CV_8UC1, const_cast<uint8_t*>(v.data())).clone();
}

TEST(Resample, HandComputedLines) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.want.size());
    const cv::Mat row = line_mat(c.src);
    const int len = row.cols;
    const bool whole = c.x0 == 0 && c.x1 == 0;

    cv::Mat out;
    resample(row, out, n, 1, c.filter, whole ? Box{} : Box{c.x0, 0, c.x1, 1});
    EXPECT_EQ(values(out), c.want) << "as a row";

    // The box turns with the picture: the line's range moves to y, and x spans the single column.
    resample(row.t(), out, 1, n, c.filter, whole ? Box{} : Box{0, c.x0, 1, c.x1});
    EXPECT_EQ(values(out), c.want) << "as a column";

    // The rows are identical, so resizing vertically must change nothing. Heights 2, 6 and 11
    // shrink, keep and enlarge the six rows, which would expose vertical weights that do not sum
    // to 1.
    const cv::Mat picture = cv::repeat(row, 6, 1);
    for (int height : {2, 6, 11}) {
      resample(picture, out, n, height, c.filter, whole ? Box{} : Box{c.x0, 0, c.x1, 6});
      for (int y = 0; y < height; ++y)
        EXPECT_EQ(values(out.row(y)), c.want) << "row " << y << " of " << height << " from " << len;
    }
  }
}

TEST(Resample, ReductionsDoNotAlias) {
  // One-pixel checkerboard reduced 8 times: a filter that averages gives grey.
  cv::Mat board(64, 64, CV_8UC1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) board.at<uint8_t>(y, x) = (x + y) % 2 ? 255 : 0;
  // The true mean is 127.5; the bounds below leave a few levels for kernel shape and rounding.
  for (Filter f : {Filter::box, Filter::bilinear, Filter::bicubic, Filter::lanczos}) {
    cv::Mat out;
    resample(board, out, 8, 8, f);
    double lo, hi;
    cv::minMaxLoc(out, &lo, &hi);
    EXPECT_GE(lo, 124) << name(f);
    EXPECT_LE(hi, 130) << name(f);
  }
  cv::Mat out;
  resample(board, out, 8, 8, Filter::nearest);
  for (uint8_t v : values(out)) EXPECT_TRUE(v == 0 || v == 255);
}

// Holds only if the weights of each output pixel sum to 1, including where taps fall outside the
// source or have negative weights. The last case spreads a box 0.2 pixels wide over 200 columns,
// so its centres lie 0.001 apart.
TEST(Resample, ConstantStaysConstant) {
  const cv::Scalar colour(17, 200, 93, 255);
  const struct {
    int width, height;
    Box box;
  } cases[] = {
      {1, 1, {}},
      {3, 2, {}},
      {40, 33, {}},
      {5, 70, {}},
      {9, 4, {2.5, 1.25, 20.75, 17.5}},
      {31, 29, {-3, -2, 30, 25}},
      {200, 3, {0.1, 0.1, 0.3, 18.9}},
  };
  for (int cn = 1; cn <= 4; ++cn) {
    const cv::Mat src(19, 23, CV_8UC(cn), colour);
    for (Filter f : kFilters)
      for (const auto& c : cases) {
        cv::Mat out;
        resample(src, out, c.width, c.height, f, c.box);
        const cv::Mat want(c.height, c.width, CV_8UC(cn), colour);
        EXPECT_EQ(values(out), values(want))
            << name(f) << ", " << cn << " channels, " << c.width << "x" << c.height;
      }
  }
}

// With a whole factor both methods average the same blocks, 2 by 2 or 4 by 4 pixels, so they may
// differ only by one level of rounding.
TEST(Resample, MatchesOpenCvAreaOnWholeReductions) {
  for (int cn : {1, 3, 4}) {
    const cv::Mat src = noise(64, 48, cn, 77);
    for (int factor : {2, 4}) {
      cv::Mat ours, theirs;
      resample(src, ours, 64 / factor, 48 / factor, Filter::box);
      cv::resize(src, theirs, {64 / factor, 48 / factor}, 0, 0, cv::INTER_AREA);
      EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), 1) << cn << " channels, factor " << factor;
    }
  }
}

// Equality is exact, with no tolerance: how the work is divided must not affect a single byte. The
// cases cover shrinking, enlarging, a fractional box and a change of height alone.
TEST(Resample, SameResultOnOneThreadOrTwo) {
  const struct {
    int src_width, src_height, width, height;
    Filter filter;
    Box box;
  } cases[] = {
      {1500, 1100, 701, 433, Filter::bicubic, {}},
      {1500, 1100, 640, 640, Filter::lanczos, {300.5, 100, 1250.25, 1050}},
      {600, 400, 1700, 1300, Filter::lanczos, {}},
      {900, 700, 900, 1500, Filter::bilinear, {}},
      {1500, 1100, 800, 600, Filter::nearest, {}},
  };
  for (const auto& c : cases) {
    const cv::Mat src = noise(c.src_width, c.src_height, 3, 5);
    cv::Mat one, two;
    {
      ThreadCount threads(1);
      resample(src, one, c.width, c.height, c.filter, c.box);
    }
    {
      ThreadCount threads(2);
      resample(src, two, c.width, c.height, c.filter, c.box);
    }
    EXPECT_EQ(cv::norm(one, two, cv::NORM_INF), 0)
        << name(c.filter) << " to " << c.width << "x" << c.height;
  }
}

TEST(Resample, ReusesDestinationAndWorksInPlace) {
  const cv::Mat src = noise(40, 30, 3, 3);
  // Mat takes rows first, so this already has the size and type of the 20 by 15 result, and the
  // buffer must be kept.
  cv::Mat dst(15, 20, CV_8UC3);
  const uint8_t* before = dst.data;
  resample(src, dst, 20, 15, Filter::bicubic);
  EXPECT_EQ(dst.data, before);

  cv::Mat same = src.clone();
  // Source and destination are one Mat of the wrong size for the result, so the source pixels must
  // outlive the replacement of the destination.
  resample(same, same, 20, 15, Filter::bicubic);
  EXPECT_EQ(values(same), values(dst));
}

TEST(Resample, RefusesImpossibleJobs) {
  const cv::Mat src = noise(8, 8, 3, 1);
  cv::Mat dst;
  EXPECT_THROW(resample(src, dst, 0, 5, Filter::bicubic), ImageError);
  EXPECT_THROW(resample(src, dst, 5, -1, Filter::bicubic), ImageError);
  EXPECT_THROW(resample(cv::Mat(), dst, 5, 5, Filter::bicubic), ImageError);
  // NaN makes every ordering comparison false, so a test such as x1 <= x0 would not catch it.
  EXPECT_THROW(resample(src, dst, 5, 5, Filter::bicubic, {0, 0, NAN, 8}), ImageError);
}

// Plain averaging of a red opaque pixel and a green clear one would give a murky half red, half
// green. Colour has to count by its alpha, so that every visible pixel stays pure red and only its
// alpha falls.
TEST(Resize, TransparentColoursDoNotBleed) {
  // Opaque left half next to a transparent right half of another colour.
  const struct {
    Mode mode;
    cv::Scalar opaque, clear;
  } cases[] = {
      {Mode::RGBA, {255, 0, 0, 255}, {0, 255, 0, 0}},
      {Mode::LA, {0, 255}, {255, 0}},
  };
  for (const auto& c : cases) {
    const int cn = c.mode == Mode::RGBA ? 4 : 2;
    Image src;
    src.mode = c.mode;
    src.pixels.create(4, 8, CV_8UC(cn));
    src.pixels.colRange(0, 4).setTo(c.opaque);
    src.pixels.colRange(4, 8).setTo(c.clear);
    for (cv::Size size : {cv::Size(13, 5), cv::Size(3, 2), cv::Size(16, 8)}) {
      const Image out = resize(src, size.width, size.height, Filter::bicubic);
      ASSERT_EQ(out.mode, c.mode);
      // Counts pixels with alpha between 0 and 255. Without one the colour check would never have
      // met a blend across the edge, and the test would prove nothing.
      int partly = 0;
      for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
          const uint8_t* p = out.pixels.ptr<uint8_t>(y) + x * cn;
          const int alpha = p[cn - 1];
          // A fully clear pixel shows no colour, so its colour channels are left unchecked.
          if (alpha == 0) continue;
          partly += alpha < 255;
          for (int ch = 0; ch < cn - 1; ++ch)
            EXPECT_EQ(p[ch], c.opaque[ch]) << "pixel " << x << "," << y << " alpha " << alpha;
        }
      EXPECT_GT(partly, 0) << size;
    }
  }
}

// Nearest picks whole pixels and blends none, so there is nothing to weigh by alpha. Going from 4
// columns to 2, the centres fall at 1.0 and 3.0, one in each half, and the clear pixel must keep
// its green.
TEST(Resize, NearestKeepsColoursOfTransparentPixels) {
  Image src;
  src.mode = Mode::RGBA;
  src.pixels.create(2, 4, CV_8UC4);
  src.pixels.colRange(0, 2).setTo(cv::Scalar(255, 0, 0, 255));
  src.pixels.colRange(2, 4).setTo(cv::Scalar(0, 255, 0, 0));
  const Image out = resize(src, 2, 1, Filter::nearest);
  EXPECT_EQ(values(out.pixels), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 0}));
}

}  // namespace
}  // namespace kelvaro::imaging
