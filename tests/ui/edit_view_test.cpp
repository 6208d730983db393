// The editing view in a real window: where a reduced picture sits and how
// canvas points map onto the picture, and a redraw of one changed region
// that leaves the shown photo as a full redraw would make it.
#include "ui/edit_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/blur.h"
#include "support/tk_fixture.h"
#include "support/pixels.h"
#include "ui/photo.h"

namespace kelvaro {
namespace {

using testing::noise_picture;
using testing::max_difference;

using imaging::Image;
using imaging::Size;

// The pixels of a Tk photo, read back from Tk as a binary PPM. Tcl hands
// the bytes over as characters U+0000 to U+00FF in its UTF-8.
cv::Mat photo_pixels(const std::string& name) {
  const std::string text = tk::call({name, "data", "-format", "ppm"}).str();
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else {
      bytes.push_back(static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f)));
    }
  }
  int width = 0, height = 0, most = 0, header = 0;
  EXPECT_EQ(std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &most, &header), 3);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(header + 1 + width * height * 3));
  return cv::Mat(height, width, CV_8UC3, bytes.data() + header + 1).clone();
}

class EditViewTest : public testing::TkTest {
 protected:
  // A canvas of the given size, laid out and ready.
  ui::EditView& view(int width, int height) {
    view_.emplace(root(), tk::Options{{"-width", width}, {"-height", height}, {"-highlightthickness", 0},
                                      {"-borderwidth", 0}});
    view_->canvas().pack();
    for (int i = 0; i < 250 && view_->canvas().winfo_int("width") != width; ++i) pump(20);
    EXPECT_EQ(view_->canvas().winfo_int("height"), height);
    return *view_;
  }
  // Where the picture's item stands on the canvas.
  cv::Point item_at() {
    const auto coords = view_->canvas().call({"coords", "all"}).as_list();
    return {static_cast<int>(coords.at(0).as_double()), static_cast<int>(coords.at(1).as_double())};
  }
  std::optional<ui::EditView> view_;
};

TEST_F(EditViewTest, TheReducedPictureIsCentredAndPointsMapOntoThePicture) {
  struct Case {
    int canvas_w, canvas_h, picture_w, picture_h;
    Size shown;
    double k;
    cv::Point off;
  };
  for (const Case& c : {
           // 4000 wide shown 800 wide: five picture pixels per view pixel.
           Case{800, 480, 4000, 1000, {800, 200}, 5.0, {0, 140}},
           // Tall: fitted to the height, centred across.
           Case{800, 480, 1200, 2400, {240, 480}, 5.0, {280, 0}},
           // Smaller than the canvas: never enlarged.
           Case{800, 480, 300, 100, {300, 100}, 1.0, {250, 190}},
           // A tiny canvas counts as 200 x 200.
           Case{50, 40, 1000, 1000, {200, 200}, 5.0, {0, 0}},
       }) {
    SCOPED_TRACE(std::to_string(c.picture_w) + "x" + std::to_string(c.picture_h));
    ui::EditView& v = view(c.canvas_w, c.canvas_h);
    EXPECT_EQ(v.shown(), Size{});
    v.show();
    EXPECT_FALSE(v.photo()) << "nothing to show without a picture";
    v.picture = noise_picture(c.picture_w, c.picture_h);
    v.show();
    EXPECT_EQ(v.shown(), c.shown);
    EXPECT_DOUBLE_EQ(v.k(), c.k);
    EXPECT_EQ(v.off(), c.off);
    EXPECT_EQ(item_at(), c.off);
    ASSERT_TRUE(v.photo());
    EXPECT_EQ(v.photo()->width(), c.shown.width);
    // A drag of 2 x 2 view pixels covers 2k x 2k picture pixels; points off
    // the picture map off it, unclamped.
    const cv::Point2d a = v.to_picture(c.off.x + 10, c.off.y + 10);
    const cv::Point2d b = v.to_picture(c.off.x + 12, c.off.y + 12);
    EXPECT_DOUBLE_EQ(b.x - a.x, 2 * c.k);
    EXPECT_DOUBLE_EQ(a.y, 10 * c.k);
    EXPECT_LT(v.to_picture(c.off.x - 3, 0).x, 0);
    const cv::Point2d back = v.to_view({123.5, 45.25});
    EXPECT_NEAR(v.to_picture(back.x, back.y).x, 123.5, 1e-9);
    EXPECT_NEAR(v.to_picture(back.x, back.y).y, 45.25, 1e-9);
    view_->canvas().destroy();
  }
}

TEST_F(EditViewTest, ARefreshOfOneRegionDrawsWhatAFullRedrawWould) {
  struct Case {
    int picture_w, picture_h;
    cv::Rect region;
  };
  for (const Case& c : {
           Case{4000, 3000, {1000, 700, 400, 300}},   // reduced 5 times, inside
           Case{4001, 2999, {3700, 2800, 900, 900}},  // uneven scales, past the corner
           Case{4000, 3000, {0, 0, 3, 3}},            // a few pixels at the edge
           Case{700, 400, {100, 50, 60, 40}},         // not reduced
       }) {
    SCOPED_TRACE(std::to_string(c.picture_w) + " " + std::to_string(c.region.x));
    ui::EditView& v = view(800, 600);
    v.picture = noise_picture(c.picture_w, c.picture_h);
    v.show();
    const tk::Photo* shown = v.photo();
    const std::string item_image = v.canvas().call({"itemcget", "all", "-image"}).str();
    const cv::Mat before = photo_pixels(shown->name());

    // Change the region the way the tools do, then redraw only it.
    const cv::Rect inside = c.region & cv::Rect(0, 0, c.picture_w, c.picture_h);
    cv::Mat area = v.picture.pixels(inside);
    imaging::gaussian_blur(Image{area, imaging::Mode::RGB, {}}, 40).pixels.copyTo(area);
    cv::rectangle(area, cv::Rect(0, 0, area.cols, area.rows / 2), cv::Scalar(255, 0, 0), cv::FILLED);
    v.refresh(c.region);

    // Into the same photo, which now holds what a full reduction gives.
    EXPECT_EQ(v.photo(), shown);
    EXPECT_EQ(v.canvas().call({"itemcget", "all", "-image"}).str(), item_image);
    const cv::Mat after = photo_pixels(shown->name());
    const ui::Shown full = ui::photo_of(v.picture, {800, 600});
    ASSERT_EQ(full.size, v.shown());
    EXPECT_LE(max_difference(after, photo_pixels(full.photo->name())), 2);
    // The change shows by more than that tolerance, so the check above could
    // not pass with the old pixels left in place.
    EXPECT_GT(max_difference(after, before), 2) << "the change is on screen";
    view_->canvas().destroy();
  }
}

TEST_F(EditViewTest, ARefreshAfterANewPictureSizeDrawsItAllAndOutsideChangesNothing) {
  ui::EditView& v = view(800, 600);
  v.picture = noise_picture(1600, 1200);
  v.refresh({0, 0, 10, 10});
  ASSERT_TRUE(v.photo()) << "nothing shown yet: a full draw";
  EXPECT_EQ(v.shown(), (Size{800, 600}));
  const cv::Mat before = photo_pixels(v.photo()->name());
  v.refresh({1600, 0, 50, 50});
  v.refresh({-80, -80, 40, 40});
  EXPECT_EQ(max_difference(photo_pixels(v.photo()->name()), before), 0);
  v.picture = noise_picture(400, 300);
  v.refresh({0, 0, 10, 10});
  EXPECT_EQ(v.shown(), (Size{400, 300}));
  EXPECT_EQ(v.photo()->width(), 400);
  EXPECT_EQ(v.off(), cv::Point(200, 150));
}

}  // namespace
}  // namespace kelvaro
