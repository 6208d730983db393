// The Gaussian blur: how close it comes to a true Gaussian, and that it is
// exactly the box filters it stands for at any size, channel count and sigma.
#include "imaging/blur.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace kelvaro::imaging {
namespace {

struct Difference {
  double mean = 0, max = 0;
};

Difference difference(const cv::Mat& ours, const cv::Mat& reference) {
  cv::Mat a, d;
  ours.convertTo(a, CV_32F);
  cv::absdiff(a, reference, d);
  d = d.reshape(1);
  Difference out;
  out.mean = cv::mean(d)[0];
  cv::minMaxLoc(d, nullptr, &out.max);
  return out;
}

// Blocks of random colours at full contrast with a little noise: sharp edges
// everywhere, the hardest case for an approximation of the kernel.
Image blocks(int width, int height, int channels, int block) {
  Image im;
  im.mode = channels == 1 ? Mode::L : channels == 2 ? Mode::LA : channels == 3 ? Mode::RGB : Mode::RGBA;
  im.pixels = cv::Mat(height, width, CV_8UC(channels));
  cv::RNG rng(20240501);
  for (int y = 0; y < height; y += block)
    for (int x = 0; x < width; x += block)
      cv::rectangle(im.pixels, cv::Rect(x, y, block, block),
                    cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)),
                    cv::FILLED);
  cv::Mat noise(height, width, CV_8UC(channels));
  rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
  im.pixels -= noise;
  return im;
}

// A three-box kernel differs from the Gaussian by at most 6% of its peak;
// the two kernels are 0.079 apart (sum of absolute differences over the
// plane), which bounds the difference on any picture by 255 x 0.079 / 2 = 10
// levels and gives 2.5 levels at a black-to-white step. Each pass repeating
// the ends of its own input adds a little within three sigma of the edges.
// On these blocks the blurs differ by 1.2 levels on average, by at most 4.9
// farther than three sigma from the edges and 6.4 nearer them.
TEST(GaussianBlur, ComesCloseToATrueGaussian) {
  const Image picture = blocks(540, 960, 3, 60);  // tall enough for two bands
  const double sigma = 40;
  cv::Mat reference;
  picture.pixels.convertTo(reference, CV_32F);
  const int kernel = 2 * static_cast<int>(std::ceil(4 * sigma)) + 1;
  cv::GaussianBlur(reference, reference, cv::Size(kernel, kernel), sigma, sigma, cv::BORDER_REPLICATE);

  const Image ours = gaussian_blur(picture, sigma);
  ASSERT_EQ(ours.pixels.size(), picture.pixels.size());
  ASSERT_EQ(ours.mode, Mode::RGB);
  const Difference all = difference(ours.pixels, reference);
  EXPECT_LT(all.mean, 1.5);
  EXPECT_LE(all.max, 8);
  const cv::Rect inside(3 * 40, 3 * 40, 540 - 6 * 40, 960 - 6 * 40);
  EXPECT_LE(difference(ours.pixels(inside), reference(inside)).max, 6);
}

// The filter as defined: passes of an extended box (2l + 1 ones and a at each
// end, normalised) whose variances add up to sigma², each along the rows and
// then down the columns, each repeating the ends of its own input; in float.
cv::Mat box_filtered(const cv::Mat& src, double sigma) {
  const int passes = GAUSSIAN_BOX_PASSES;
  const double s = sigma * sigma / passes;
  int l = 0;
  while ((l + 1) * (l + 2) / 3.0 <= s) ++l;
  const double a = (2 * l + 1) * (3 * s - l * (l + 1)) / (6 * ((l + 1) * (l + 1) - s));
  cv::Mat kernel(1, 2 * l + 3, CV_32F, cv::Scalar(1));
  kernel.at<float>(0) = kernel.at<float>(2 * l + 2) = static_cast<float>(a);
  kernel /= 2 * l + 1 + 2 * a;
  cv::Mat out;
  src.convertTo(out, CV_32F);
  for (int k = 0; k < passes; ++k) cv::filter2D(out, out, -1, kernel, {-1, -1}, 0, cv::BORDER_REPLICATE);
  for (int k = 0; k < passes; ++k)
    cv::filter2D(out, out, -1, kernel.t(), {-1, -1}, 0, cv::BORDER_REPLICATE);
  return out;
}

TEST(GaussianBlur, IsTheBoxFiltersAtAnySize) {
  struct Case {
    int width, height, channels;
    double sigma;
  };
  for (const Case& c : {Case{333, 257, 3, 40}, Case{333, 257, 4, 2.5}, Case{60, 1000, 1, 12},
                        Case{7, 3, 2, 40}, Case{1, 1, 3, 5}, Case{200, 150, 3, 0.5}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.channels << " sigma " << c.sigma);
    const Image picture = blocks(c.width, c.height, c.channels, 9);
    const Image ours = gaussian_blur(picture, c.sigma);
    ASSERT_EQ(ours.pixels.size(), picture.pixels.size());
    ASSERT_EQ(ours.pixels.type(), picture.pixels.type());
    EXPECT_EQ(ours.mode, picture.mode);
    const Difference d = difference(ours.pixels, box_filtered(picture.pixels, c.sigma));
    // Rounded to whole levels at the end; the fixed point between passes
    // adds hundredths.
    EXPECT_LE(d.max, 0.55) << d.mean;
  }
}

TEST(GaussianBlur, KeepsAFlatPictureFlatAndLeavesTheSourceAlone) {
  const Image flat = Image::blank(300, 700, Mode::RGB, cv::Scalar(201, 0, 255));
  const Image blurred = gaussian_blur(flat, 40);
  EXPECT_EQ(cv::norm(blurred.pixels, flat.pixels, cv::NORM_INF), 0);

  const Image picture = blocks(120, 90, 3, 10);
  const cv::Mat before = picture.pixels.clone();
  const Image same = gaussian_blur(picture, 0);
  EXPECT_EQ(cv::norm(same.pixels, before, cv::NORM_INF), 0);
  EXPECT_NE(same.pixels.data, picture.pixels.data);
  gaussian_blur(picture, 3);
  EXPECT_EQ(cv::norm(picture.pixels, before, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace kelvaro::imaging
