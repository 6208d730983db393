#include "imaging/edit_history.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace kelvaro::imaging {
namespace {

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Changes the region the way an editing tool would: here, inverted.
void edit(Image& picture, EditHistory& history, cv::Rect region) {
  history.record(picture, region);
  region &= cv::Rect(0, 0, picture.width(), picture.height());
  if (!region.empty()) cv::bitwise_not(picture.pixels(region), picture.pixels(region));
}

TEST(EditHistory, FiftyEditsOnA48MegapixelPhotoUndoToTheExactOriginalInBoundedMemory) {
  Image picture = Image::blank(8000, 6000, Mode::RGB);
  cv::randu(picture.pixels, cv::Scalar::all(0), cv::Scalar::all(256));
  const cv::Mat original = picture.pixels.clone();

  EditHistory history;
  cv::RNG rng(7);
  std::size_t region_bytes = 0;
  for (int i = 0; i < 50; ++i) {
    // Boxes overlap each other and run past every edge of the picture.
    const cv::Rect box(rng.uniform(-500, 7800), rng.uniform(-500, 5800), rng.uniform(1, 1500),
                       rng.uniform(1, 1500));
    region_bytes += (box & cv::Rect(0, 0, 8000, 6000)).area() * 3;
    edit(picture, history, box);
  }
  EXPECT_EQ(history.steps(), 50u);
  // Fifty full copies would hold 7.2 GB; the history holds only the boxes.
  EXPECT_EQ(history.bytes(), region_bytes);
  EXPECT_LE(history.bytes(), EditHistory::DEFAULT_BYTE_LIMIT);

  for (int i = 0; i < 50; ++i) ASSERT_TRUE(history.undo(picture));
  EXPECT_TRUE(same_pixels(picture.pixels, original));
  EXPECT_FALSE(history.undo(picture));
  EXPECT_EQ(history.bytes(), 0u);
}

TEST(EditHistory, OldestStepsAreDroppedPastTheLimitAndTheRestStillUndo) {
  Image picture = Image::blank(100, 100, Mode::RGBA);
  cv::randu(picture.pixels, cv::Scalar::all(0), cv::Scalar::all(256));
  const std::size_t box_bytes = 40 * 40 * 4;
  EditHistory history(3 * box_bytes);

  edit(picture, history, {0, 0, 40, 40});
  edit(picture, history, {30, 30, 40, 40});
  const cv::Mat after_two = picture.pixels.clone();
  edit(picture, history, {20, 50, 40, 40});
  edit(picture, history, {50, 10, 40, 40});
  edit(picture, history, {10, 10, 40, 40});
  EXPECT_EQ(history.steps(), 3u);
  EXPECT_EQ(history.bytes(), 3 * box_bytes);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(history.undo(picture));
  EXPECT_FALSE(history.undo(picture));
  EXPECT_TRUE(same_pixels(picture.pixels, after_two));

  // A single step larger than the limit is still kept: it is the one the
  // user is most likely to take back.
  edit(picture, history, {0, 0, 100, 100});
  EXPECT_EQ(history.steps(), 1u);
  ASSERT_TRUE(history.undo(picture));
  EXPECT_TRUE(same_pixels(picture.pixels, after_two));
}

TEST(EditHistory, AStepWhollyOutsideThePictureIsOneUndoThatChangesNothing) {
  Image picture = Image::blank(50, 40, Mode::L, cv::Scalar(9));
  EditHistory history;
  edit(picture, history, {10, 10, 5, 5});
  edit(picture, history, {60, 50, 10, 10});
  EXPECT_EQ(history.steps(), 2u);
  // What each undo puts back, for a view to redraw: nothing, then the box.
  EXPECT_TRUE(history.newest().empty());
  ASSERT_TRUE(history.undo(picture));
  EXPECT_EQ(picture.pixels.at<uchar>(12, 12), 255 - 9);
  EXPECT_EQ(history.newest(), cv::Rect(10, 10, 5, 5));
  ASSERT_TRUE(history.undo(picture));
  EXPECT_EQ(picture.pixels.at<uchar>(12, 12), 9);
  EXPECT_TRUE(history.newest().empty());

  history.record(picture, {0, 0, 50, 40});
  history.clear();
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(history.bytes(), 0u);
}

}  // namespace
}  // namespace kelvaro::imaging
