// Blurring areas: how a dragged box becomes a box of the picture, what each
// way of hiding does to it (and nothing outside it), and the page driven
// with the mouse and keys in a real window: boxes on a reduced view, undo,
// and message boxes for a picture that cannot be opened or saved.
#include "tools/blur_areas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/utf8_path.h"
#include "imaging/blur.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "support/tool_page.h"
#include "support/pixels.h"
#include "ui/photo.h"

namespace kelvaro {
namespace {

using testing::noise_picture;
using testing::same_pixels;
using testing::max_difference;

namespace fs = std::filesystem;
using imaging::Image;
using tools::Hiding;

// Every pixel outside box is as it was.
bool outside_untouched(const Image& before, const Image& after, cv::Rect box) {
  cv::Mat keep = before.pixels.clone();
  after.pixels(box).copyTo(keep(box));
  return same_pixels(keep, after.pixels);
}

TEST(BlurJob, TheChosenEntryNamesTheWayOfHiding) {
  struct Case {
    const char* entry;
    Hiding how;
  };
  for (const Case& c : {Case{tools::HIDING_BLUR, Hiding::blur}, Case{tools::HIDING_PIXELATE, Hiding::pixelate},
                        Case{"مربعات", Hiding::pixelate}, Case{"مربعات كبيرة", Hiding::pixelate},
                        Case{tools::HIDING_BLACK, Hiding::black}, Case{"تغبيش خفيف", Hiding::black},
                        Case{"مربعاتي", Hiding::black}, Case{"", Hiding::black}}) {
    EXPECT_EQ(tools::hiding_of(c.entry), c.how) << c.entry;
  }
}

TEST(BlurJob, DraggedPointsBecomeABoxLimitedToThePicture) {
  const cv::Size picture(400, 300);
  struct Case {
    cv::Point2d a, b;
    std::optional<cv::Rect> box;
  };
  for (const Case& c : {
           Case{{10.7, 20.2}, {110.9, 80.5}, cv::Rect(10, 20, 100, 60)},
           Case{{110, 80}, {10, 20}, cv::Rect(10, 20, 100, 60)},         // dragged up and left
           Case{{-50, -9}, {30, 40}, cv::Rect(0, 0, 30, 40)},            // past the top-left corner
           Case{{350, 250}, {900, 901}, cv::Rect(350, 250, 50, 50)},     // past the bottom-right corner
           Case{{-80, -80}, {-10, 100}, std::nullopt},                   // wholly outside, left
           Case{{500, 10}, {600, 90}, std::nullopt},                     // wholly outside, right
           Case{{10, 10}, {13.9, 90}, std::nullopt},                     // 3 wide
           Case{{10, 10}, {14, 14}, cv::Rect(10, 10, 4, 4)},             // the smallest kept
           Case{{std::nan(""), 5}, {40, 40}, std::nullopt},              // no number: no box
       }) {
    EXPECT_EQ(tools::box_between(c.a, c.b, picture), c.box) << c.a << " " << c.b;
  }
}

TEST(BlurJob, TheBlurRadiusFollowsTheBoxWidthOnly) {
  struct Case {
    cv::Rect box;
    double radius;
  };
  for (const Case& c : {Case{{30, 20, 40, 300}, 6}, Case{{10, 5, 400, 60}, 50}, Case{{0, 0, 47, 47}, 6},
                        Case{{100, 50, 250, 10}, 31}, Case{{0, 0, 600, 400}, 75}}) {
    SCOPED_TRACE(c.box.width);
    // Black on the left, white on the right, with a little noise: the
    // spread of the edge tells the radius.
    Image before = noise_picture(600, 400);
    before.pixels = before.pixels / 16 + cv::Scalar::all(8);
    before.pixels.colRange(0, c.box.x + c.box.width / 2) -= cv::Scalar::all(255);
    before.pixels.colRange(c.box.x + c.box.width / 2, 600) += cv::Scalar::all(200);
    Image after = before;
    after.pixels = before.pixels.clone();
    tools::hide_box(after, c.box, Hiding::blur);
    EXPECT_TRUE(outside_untouched(before, after, c.box));
    // Within a few levels of the box alone blurred as a picture of its own
    // at that radius; a radius a fifth off is further away than that.
    const auto blur = [&](double radius) {
      return imaging::gaussian_blur(Image{before.pixels(c.box).clone(), imaging::Mode::RGB, {}}, radius).pixels;
    };
    EXPECT_LE(max_difference(after.pixels(c.box), blur(c.radius)), 4);
    EXPECT_GT(max_difference(after.pixels(c.box), blur(c.radius * 0.8)), 6);
    EXPECT_GT(max_difference(after.pixels(c.box), blur(c.radius * 1.25)), 6);
  }
}

TEST(BlurJob, PixelationMakesFlatBlocksOfTheWidthsTenth) {
  struct Case {
    cv::Rect box;
    int columns, rows;  // blocks across and down
  };
  // 100 x 37: s = 10, reduced to 10 x 3. 30 wide: s = 4 (not 3), 7 x 5.
  for (const Case& c : {Case{{50, 40, 100, 37}, 10, 3}, Case{{0, 0, 30, 20}, 7, 5}, Case{{5, 5, 200, 8}, 10, 1}}) {
    SCOPED_TRACE(c.box.width);
    const Image before = noise_picture(300, 200);
    Image after = before;
    after.pixels = before.pixels.clone();
    tools::hide_box(after, c.box, Hiding::pixelate);
    const cv::Mat region = after.pixels(c.box);
    // Runs of equal columns across the first row, of equal rows down the first column.
    int columns = 1, rows = 1;
    for (int x = 1; x < region.cols; ++x) columns += region.at<cv::Vec3b>(0, x) != region.at<cv::Vec3b>(0, x - 1);
    for (int y = 1; y < region.rows; ++y) rows += region.at<cv::Vec3b>(y, 0) != region.at<cv::Vec3b>(y - 1, 0);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(rows, c.rows);
    // Flat: every row of a band is the band's first row.
    for (int y = 1; y < region.rows; ++y) {
      if (region.at<cv::Vec3b>(y, 0) == region.at<cv::Vec3b>(y - 1, 0)) {
        EXPECT_TRUE(same_pixels(region.row(y), region.row(y - 1))) << y;
      }
    }
    EXPECT_TRUE(outside_untouched(before, after, c.box));
  }
}

TEST(BlurJob, BlackFillsTheBoxAndBoxesAreClippedToThePicture) {
  const Image before = noise_picture(200, 100);
  Image after = before;
  after.pixels = before.pixels.clone();
  tools::hide_box(after, {150, 60, 500, 500}, Hiding::black);
  EXPECT_EQ(cv::countNonZero(after.pixels(cv::Rect(150, 60, 50, 40)).reshape(1)), 0);
  EXPECT_TRUE(outside_untouched(before, after, {150, 60, 50, 40}));
  for (Hiding how : {Hiding::blur, Hiding::pixelate, Hiding::black}) {
    tools::hide_box(after, {-300, 10, 100, 50}, how);
    tools::hide_box(after, {0, 0, 0, 0}, how);
  }
  EXPECT_TRUE(outside_untouched(before, after, {150, 60, 50, 40})) << "boxes outside change nothing";
  // A picture with alpha gets opaque black.
  Image rgba = Image::blank(20, 20, imaging::Mode::RGBA, cv::Scalar(9, 9, 9, 0));
  tools::hide_box(rgba, {2, 2, 8, 8}, Hiding::black);
  EXPECT_EQ(rgba.pixels.at<cv::Vec4b>(5, 5), cv::Vec4b(0, 0, 0, 255));
}

TEST(BlurJob, TheSuggestedNameIsThePhotosWithItsEnding) {
  EXPECT_EQ(tools::blurred_name("/a/car.png"), "car - متموهة.jpg");
  EXPECT_EQ(tools::blurred_name(core::utf8_path("/صور/عربية.heic")), "عربية - متموهة.jpg");
  EXPECT_EQ(tools::blurred_name(""), " - متموهة.jpg");
}

class BlurPage : public testing::ToolPageTest<tools::BlurAreas> {
 protected:
  void SetUp() override {
    ToolPageTest::SetUp();
    tk::call({"wm", "geometry", ".", "900x760"});
    // The window manager-less server maps and lays out in its own time.
    for (int i = 0; i < 250 && canvas().winfo_int("width") < 800; ++i) pump(20);
    ASSERT_GE(canvas().winfo_int("width"), 800);
  }
  const tk::Widget& canvas() { return tool_.view->canvas(); }
  const Image& picture() { return tool_.view->picture; }

  // A photo five times as wide as the canvas, so the view shows it at k = 5.
  fs::path wide_photo(const std::string& name) {
    const int w = canvas().winfo_int("width");
    const fs::path path = dir() / core::utf8_path(name);
    imaging::save_image(noise_picture(5 * w, 5 * 60), path);
    return path;
  }
  // Chooses the file in the open dialog; a warning about it is answered.
  bool open(const fs::path& path) {
    dialogs_->answers.push_back(core::utf8_string(path));
    dialogs_->answers.push_back(std::nullopt);
    tool_.choose_button.call({"invoke"});
    if (dialogs_->asked.back() != "open") return false;
    dialogs_->answers.pop_back();
    return true;
  }
  // The mouse as X delivers it: press, motion with the button held, release.
  void drag(cv::Point2d from, cv::Point2d to) {
    const auto at = [](double v) { return static_cast<int>(std::lround(v)); };
    tk::call({"event", "generate", canvas().path(), "<ButtonPress-1>", "-x", at(from.x), "-y", at(from.y)});
    tk::call({"event", "generate", canvas().path(), "<B1-Motion>", "-x", at(to.x), "-y", at(to.y)});
    tk::call({"event", "generate", canvas().path(), "<ButtonRelease-1>", "-x", at(to.x), "-y", at(to.y)});
    pump(20);
  }
  void control_z() {
    give_focus(canvas());
    tk::call({"event", "generate", canvas().path(), "<Control-z>"});
    pump(20);
  }
  std::vector<std::string> items() {
    std::vector<std::string> types;
    for (const tk::Obj& id : canvas().call({"find", "all"}).as_list())
      types.push_back(canvas().call({"type", id.str()}).str());
    return types;
  }
};

TEST_F(BlurPage, ADragOnAReducedViewHidesThePictureBoxUnderIt) {
  ASSERT_TRUE(open(wide_photo("شارع.png")));
  const Image original{picture().pixels.clone(), imaging::Mode::RGB, {}};
  ASSERT_DOUBLE_EQ(tool_.view->k(), 5.0);
  const cv::Point off = tool_.view->off();

  // While dragging, the dashed red band follows the pointer.
  tk::call({"event", "generate", canvas().path(), "<ButtonPress-1>", "-x", off.x + 40, "-y", off.y + 10});
  tk::call({"event", "generate", canvas().path(), "<B1-Motion>", "-x", off.x + 100, "-y", off.y + 50});
  const std::string band = canvas().call({"find", "withtag", "all"}).as_list().back().str();
  EXPECT_EQ(canvas().call({"type", band}).str(), "rectangle");
  EXPECT_EQ(canvas().call({"coords", band}).str(), std::to_string(off.x + 40) + ".0 " + std::to_string(off.y + 10) +
                                                      ".0 " + std::to_string(off.x + 100) + ".0 " +
                                                      std::to_string(off.y + 50) + ".0");
  EXPECT_EQ(canvas().call({"itemcget", band, "-dash"}).str(), "4 2");
  tk::call({"event", "generate", canvas().path(), "<ButtonRelease-1>", "-x", off.x + 100, "-y", off.y + 50});
  pump(20);
  // Released: the picture's box 200..500 x 50..250 is blurred, nothing else,
  // and only the picture is left on the canvas.
  const cv::Rect box(200, 50, 300, 200);
  EXPECT_EQ(tool_.history.steps(), 1u);
  EXPECT_FALSE(same_pixels(picture().pixels(box), original.pixels(box)));
  EXPECT_TRUE(outside_untouched(original, picture(), box));
  EXPECT_EQ(items(), std::vector<std::string>{"image"});

  // A drag of 2 x 2 view pixels covers 10 x 10 picture pixels: kept, black.
  tool_.kind->set(tools::HIDING_BLACK);
  drag({off.x + 2.0, off.y + 2.0}, {off.x + 4.0, off.y + 4.0});
  EXPECT_EQ(tool_.history.steps(), 2u);
  EXPECT_EQ(cv::countNonZero(picture().pixels(cv::Rect(10, 10, 10, 10)).reshape(1)), 0);
  EXPECT_NE(picture().pixels.at<cv::Vec3b>(21, 21), cv::Vec3b(0, 0, 0));

  // Above the picture (in the band the view leaves), and a click: ignored.
  drag({off.x + 10.0, off.y - 30.0}, {off.x + 90.0, off.y - 5.0});
  drag({off.x + 300.0, off.y + 30.0}, {off.x + 300.0, off.y + 30.0});
  EXPECT_EQ(tool_.history.steps(), 2u);
  EXPECT_EQ(items(), std::vector<std::string>{"image"});

  // Ctrl+Z twice gives back the original exactly; a third does nothing.
  for (int i = 0; i < 3; ++i) control_z();
  EXPECT_TRUE(same_pixels(picture().pixels, original.pixels));
  EXPECT_TRUE(tool_.history.empty());
}

TEST_F(BlurPage, UndoByButtonAndKeyAddsToTheWindowsOwnKey) {
  // Something of the window's own on Ctrl+Z before the page: it keeps working.
  int windows_own = 0;
  tk::Widget other = tk::Widget::create("ttk::frame", root());
  other.pack();
  root().bind("<Control-z>", [&](const tk::Event&) { ++windows_own; });
  tools::BlurAreas second;
  second.build(other);

  control_z();  // no picture, no history: nothing
  EXPECT_EQ(windows_own, 1);
  ASSERT_TRUE(open(wide_photo("a.png")));
  const cv::Mat original = picture().pixels.clone();
  const cv::Point off = tool_.view->off();
  tool_.kind->set(tools::HIDING_PIXELATE);
  drag({off.x + 10.0, off.y + 10.0}, {off.x + 60.0, off.y + 40.0});
  const cv::Mat after_first = picture().pixels.clone();
  drag({off.x + 30.0, off.y + 20.0}, {off.x + 90.0, off.y + 50.0});
  ASSERT_EQ(tool_.history.steps(), 2u);
  tool_.undo_button.call({"invoke"});
  EXPECT_TRUE(same_pixels(picture().pixels, after_first));
  control_z();
  EXPECT_TRUE(same_pixels(picture().pixels, original));
  EXPECT_EQ(windows_own, 2);
  // The view shows the picture as it now is.
  const ui::Shown full = ui::photo_of(picture(), tool_.view->shown());
  const auto red = [](const tk::Photo& p) { return tk::call({p.name(), "get", 20, 10}).as_list().at(0).as_int(); };
  EXPECT_NEAR(red(*tool_.view->photo()), red(*full.photo), 2);
  // A new picture empties the history.
  drag({off.x + 10.0, off.y + 10.0}, {off.x + 60.0, off.y + 40.0});
  ASSERT_TRUE(open(wide_photo("b.png")));
  EXPECT_TRUE(tool_.history.empty());
}

TEST_F(BlurPage, UnreadableFilesAndFailedSavesAreSaidAndChangeNothing) {
  // Without a picture, presses and saving do nothing.
  drag({50, 50}, {150, 150});
  tool_.save();
  EXPECT_TRUE(dialogs_->asked.empty());

  const fs::path photo = wide_photo("عربية.png");
  ASSERT_TRUE(open(photo));
  const cv::Point off = tool_.view->off();
  drag({off.x + 10.0, off.y + 10.0}, {off.x + 60.0, off.y + 40.0});
  const cv::Mat edited = picture().pixels.clone();

  const fs::path broken = dir() / core::utf8_path("مكسورة.jpg");
  std::ofstream(broken) << "not a picture";
  EXPECT_FALSE(open(broken));
  EXPECT_EQ(dialogs_->asked.back(), "warning تنبيه الملف ده مش صورة: مكسورة.jpg");
  EXPECT_EQ(tool_.file->get(), core::utf8_string(photo));
  EXPECT_TRUE(same_pixels(picture().pixels, edited));
  EXPECT_EQ(tool_.history.steps(), 1u);

  // A folder that does not exist: said, nothing shown, the edit still there.
  dialogs_->answers.push_back(core::utf8_string(dir() / core::utf8_path("مفيش") / "x.jpg"));
  dialogs_->answers.push_back(std::nullopt);
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(dialogs_->last_save.initial_name, "عربية - متموهة.jpg");
  EXPECT_EQ(dialogs_->last_save.default_extension, ".jpg");
  EXPECT_TRUE(dialogs_->asked.back().starts_with("warning تنبيه مقدرناش نكتب الملف: x.jpg")) << dialogs_->asked.back();
  EXPECT_FALSE(opener_.any());
  EXPECT_EQ(tool_.history.steps(), 1u);
  EXPECT_TRUE(same_pixels(picture().pixels, edited));

  // Written as the name says, ".jpg" when it says nothing; shown in its folder.
  struct Case {
    std::string answer;
    fs::path written;
    const char* magic;
  };
  for (const Case& c : {Case{core::utf8_string(dir() / core::utf8_path("مموهة")), dir() / core::utf8_path("مموهة.jpg"),
                             "\xff\xd8"},
                        Case{core::utf8_string(dir() / "b.png"), dir() / "b.png", "\x89P"},
                        Case{core::utf8_string(photo), dir() / core::utf8_path("عربية (2).png"), "\x89P"}}) {
    dialogs_->answers.push_back(c.answer);
    tool_.save();
    EXPECT_EQ(fs::path(shown()), c.written);
    EXPECT_EQ(imaging::read_picture_file(c.written).substr(0, 2), c.magic);
    const Image saved = imaging::open_image(c.written);
    EXPECT_EQ(saved.width(), picture().width());
  }
  // The photo itself was not written over.
  EXPECT_FALSE(same_pixels(imaging::open_image(photo).pixels, edited));
  dialogs_->answers.push_back(std::nullopt);
  tool_.save();
  EXPECT_FALSE(opener_.any()) << "cancelled";
}

}  // namespace
}  // namespace kelvaro
