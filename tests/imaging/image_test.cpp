/*
 * Runs the image operations on tiny pictures whose results can be worked out by hand: filling,
 * mode conversion, colour parsing and flattening onto a background. Most checks loop over a table
 * or list and print the failing entry. Channel values are compared exactly, so rounding is part of
 * what the tests fix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/image.h"
#include "support/pixels.h"

namespace kelvaro::imaging {
namespace {

using testing::pixel;

// One pixel of an image, as a vector of its channel values.

Image one_pixel(Mode mode, cv::Scalar value) { return Image::blank(1, 1, mode, value); }

TEST(ImageTest, BlankFillsEveryChannel) {
  const Image image = Image::blank(5, 3, Mode::RGBA, cv::Scalar(1, 2, 3, 4));
  EXPECT_EQ(image.width(), 5);
  EXPECT_EQ(image.height(), 3);
  EXPECT_EQ(image.pixels.type(), CV_8UC4);
  // The position is x then y, so 4, 2 is the last pixel of the 5 by 3 image.
  EXPECT_EQ(pixel(image, 4, 2), (std::vector<int>{1, 2, 3, 4}));
}

// Two grey cases sit on either side of the rounding step: green 1 weighs 0.587 and becomes 1, blue
// 4 weighs 0.456 and becomes 0. Truncation would fail the first.
TEST(ImageTest, ConvertBetweenEveryPairOfModes) {
  const struct {
    Mode from;
    cv::Scalar value;
    Mode to;
    std::vector<int> expected;
  } cases[] = {
      // Alpha is dropped without compositing: the colour under it stays.
      {Mode::RGBA, {200, 100, 50, 0}, Mode::RGB, {200, 100, 50}},
      {Mode::RGB, {200, 100, 50}, Mode::RGBA, {200, 100, 50, 255}},
      {Mode::L, {77}, Mode::RGB, {77, 77, 77}},
      {Mode::L, {77}, Mode::RGBA, {77, 77, 77, 255}},
      {Mode::L, {77}, Mode::LA, {77, 255}},
      {Mode::LA, {77, 9}, Mode::L, {77}},
      {Mode::LA, {77, 9}, Mode::RGB, {77, 77, 77}},
      {Mode::LA, {77, 9}, Mode::RGBA, {77, 77, 77, 9}},
      // (299 R + 587 G + 114 B) / 1000, rounded.
      {Mode::RGB, {255, 0, 0}, Mode::L, {76}},
      {Mode::RGB, {0, 255, 0}, Mode::L, {150}},
      {Mode::RGB, {0, 0, 255}, Mode::L, {29}},
      {Mode::RGB, {0, 1, 0}, Mode::L, {1}},
      {Mode::RGB, {0, 0, 4}, Mode::L, {0}},
      {Mode::RGB, {255, 255, 255}, Mode::L, {255}},
      {Mode::RGBA, {10, 20, 30, 40}, Mode::L, {18}},
      {Mode::RGBA, {10, 20, 30, 40}, Mode::LA, {18, 40}},
      {Mode::RGB, {10, 20, 30}, Mode::LA, {18, 255}},
  };
  for (const auto& c : cases) {
    const Image out = convert(one_pixel(c.from, c.value), c.to);
    EXPECT_EQ(out.mode, c.to);
    EXPECT_EQ(pixel(out, 0, 0), c.expected) << mode_name(c.from) << " -> " << mode_name(c.to);
  }
}

TEST(ImageTest, ConvertMakesACopyAndKeepsTheRecords) {
  Image image = Image::blank(2, 2, Mode::RGB, cv::Scalar(1, 2, 3));
  image.meta.exif = "exif";
  image.meta.icc = "icc";
  // RGB to RGB is the case where handing back the input would look right, yet copying a cv::Mat
  // shares its pixels, so the write to out below would reach image.
  for (Mode mode : {Mode::RGB, Mode::L}) {
    Image out = convert(image, mode);
    EXPECT_EQ(out.meta.exif, "exif");
    EXPECT_EQ(out.meta.icc, "icc");
    out.pixels.setTo(cv::Scalar::all(9));
    EXPECT_EQ(pixel(image, 0, 0), (std::vector<int>{1, 2, 3})) << mode_name(mode);
  }
}

// Three-digit colours double each digit: #F80 is FF, 88, 00, so green is 136 and not the 128 of
// #ff8000. Slots the mode does not use must be 0, since all four are compared.
TEST(ImageTest, ParseColourGivesTheChannelsOfTheMode) {
  const struct {
    const char* text;
    Mode mode;
    cv::Scalar expected;
  } cases[] = {
      {"#ff8000", Mode::RGB, {255, 128, 0, 0}},
      {"#FF8000", Mode::RGBA, {255, 128, 0, 255}},
      {"#F80", Mode::RGB, {255, 136, 0, 0}},
      {"#0a0B0c", Mode::RGB, {10, 11, 12, 0}},
      {"#ff0000", Mode::L, {76, 0, 0, 0}},
      {"#ffffff", Mode::LA, {255, 255, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_colour(c.text, c.mode), c.expected) << c.text << " " << mode_name(c.mode);
  }
  // Five and seven digits are refused, and "#12 456" has the right length but a space among its
  // digits.
  for (const char* bad : {"", "ff8000", "#ff800", "#ff80000", "#ggg", "#12 456", "white"}) {
    EXPECT_THROW(parse_colour(bad), ImageError) << bad;
  }
}

}  // namespace
}  // namespace kelvaro::imaging

namespace kelvaro::imaging {
namespace {

TEST(ImageTest, FlattenBlendsByAlphaOverTheColour) {
  Image im = Image::blank(4, 1, Mode::RGBA);
  im.pixels.at<cv::Vec4b>(0, 0) = {200, 100, 0, 255};  // opaque: its own colour
  im.pixels.at<cv::Vec4b>(0, 1) = {200, 100, 0, 0};    // clear: the background
  im.pixels.at<cv::Vec4b>(0, 2) = {200, 100, 0, 128};  // half and half, rounded
  // Nearly clear: 10 * 254 / 255 = 9.96 and 20 * 254 / 255 = 19.92 must round up to the
  // background's 10 and 20.
  im.pixels.at<cv::Vec4b>(0, 3) = {0, 0, 0, 1};
  const Image out = flatten(im, cv::Scalar(10, 20, 255));
  ASSERT_EQ(out.mode, Mode::RGB);
  EXPECT_EQ(out.pixels.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 0));
  EXPECT_EQ(out.pixels.at<cv::Vec3b>(0, 1), cv::Vec3b(10, 20, 255));
  // Red is (200 * 128 + 10 * 127) / 255 = 105.4, and blue is 255 * 127 / 255 = 127.
  EXPECT_EQ(out.pixels.at<cv::Vec3b>(0, 2), cv::Vec3b(105, 60, 127));
  EXPECT_EQ(out.pixels.at<cv::Vec3b>(0, 3), cv::Vec3b(10, 20, 254));
  // Grey with alpha is expanded first; no alpha means nothing to blend.
  Image la = Image::blank(1, 1, Mode::LA, cv::Scalar(90, 0));
  EXPECT_EQ(flatten(la, cv::Scalar(255, 255, 255)).pixels.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  Image l = Image::blank(1, 1, Mode::L, cv::Scalar(90));
  EXPECT_EQ(flatten(l, cv::Scalar(255, 255, 255)).pixels.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 90, 90));
}

}  // namespace
}  // namespace kelvaro::imaging
