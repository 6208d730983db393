// The collage maker: its geometry, its rendering from real photo files, and
// its page driven under X.
#include "tools/collage.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


#include "core/workers.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "support/peak_memory.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "ui/blocks.h"
#include "support/pixels.h"

namespace kelvaro {
namespace {

using testing::rgb_pixel;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using tools::CollageCell;
using tools::CollageSettings;

struct Rgb {
  int r, g, b;
};
constexpr Rgb PALETTE[] = {{230, 25, 75},  {60, 180, 75},  {255, 225, 25}, {0, 130, 200},
                           {245, 130, 48}, {145, 30, 180}, {70, 240, 240}, {240, 50, 230},
                           {210, 245, 60}, {0, 0, 128}};

// A PNG photo of one colour.
std::string solid_photo(const fs::path& folder, int index, int w = 160, int h = 120) {
  const Rgb c = PALETTE[index];
  Image im = Image::blank(w, h, Mode::RGB, cv::Scalar(c.r, c.g, c.b));
  fs::path path = folder / ("صورة " + std::to_string(index) + ".png");
  imaging::save_image(im, path);
  return path.string();
}

bool near_colour(cv::Vec3b px, Rgb c, int tolerance = 2) {
  return std::abs(px[0] - c.r) <= tolerance && std::abs(px[1] - c.g) <= tolerance &&
         std::abs(px[2] - c.b) <= tolerance;
}

TEST(CollageGeometry, CellsOfTheTable) {
  struct Case {
    CollageSettings settings;
    std::vector<CollageCell> cells;
  };
  auto grid = [](std::vector<int> xs, std::vector<int> ys, int w, int h) {
    std::vector<CollageCell> cells;
    for (int y : ys)
      for (int x : xs) cells.push_back({x, y, w, h});
    return cells;
  };
  const std::vector<Case> cases = {
      {{1080, 1080, 2, 2, 12}, grid({12, 546}, {12, 546}, 522, 522)},
      {{1080, 1920, 3, 1, 12}, grid({12, 368, 724}, {12}, 344, 1896)},
      {{1080, 1080, 3, 3, 10}, grid({10, 366, 723}, {10, 366, 723}, 346, 346)},
      {{1920, 1080, 3, 3, 12}, grid({12, 648, 1284}, {12, 368, 724}, 624, 344)},
      {{1080, 1080, 2, 1, 0}, grid({0, 540}, {0}, 540, 1080)},
      {{1080, 1920, 1, 2, 60}, grid({60}, {60, 990}, 960, 870)},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::collage_cells(c.settings), c.cells);
  // A gap that leaves no pixel for a cell is refused.
  EXPECT_THROW(tools::collage_cells({1080, 1080, 3, 3, 300}), imaging::ImageError);
}

TEST(CollageGeometry, CoverCropAndFitRules) {
  imaging::Box crop = imaging::cover_crop({1600, 1200}, {522, 522});
  EXPECT_DOUBLE_EQ(crop.x0, 200);
  EXPECT_DOUBLE_EQ(crop.x1, 1400);
  EXPECT_DOUBLE_EQ(crop.y0, 0);
  EXPECT_DOUBLE_EQ(crop.y1, 1200);
  // A tall photo in a wide tile loses equal parts top and bottom.
  crop = imaging::cover_crop({100, 400}, {200, 100});
  EXPECT_DOUBLE_EQ(crop.y0, 175);
  EXPECT_DOUBLE_EQ(crop.y1, 225);
  EXPECT_DOUBLE_EQ(crop.x1, 100);

  struct Fit {
    imaging::Size picture, shown;
  };
  for (const Fit& f : std::vector<Fit>{{{1600, 1200}, {420, 315}},
                                       {{1080, 1920}, {236, 420}},
                                       {{1920, 1080}, {420, 236}},
                                       {{1080, 1080}, {420, 420}},
                                       {{300, 200}, {300, 200}},
                                       {{5000, 3}, {420, 1}}})
    EXPECT_EQ(imaging::fit_within(f.picture, {420, 420}), f.shown)
        << f.picture.width << "x" << f.picture.height;
}

class CollageRender : public testing::TempHomeTest {
 protected:
  fs::path folder() { return root(); }
};

// Two tiles from 168-megapixel photos are not made at the same time, so the
// peak stays within the memory budget plus one decoded copy.
TEST_F(CollageRender, HugePhotosAreTiledOneAtATime) {
  const fs::path huge = root() / "huge.png", again = root() / "again.png";
  const size_t copy = testing::write_huge_flat_png(huge);
  fs::copy_file(huge, again);
  CollageSettings settings;
  settings.rows = 1;
  ASSERT_TRUE(testing::reset_peak_memory());
  const size_t before = testing::resident_memory();
  const Image collage = tools::render_collage({huge.string(), again.string()}, settings);
  EXPECT_LE(testing::peak_memory() - before, core::picture_budget() + copy);
  EXPECT_EQ(collage.pixels.at<cv::Vec3b>(540, 800), cv::Vec3b(40, 90, 200));
}

TEST_F(CollageRender, FirstPhotosFillTheGridInOrderAndTheRestIsBackground) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(solid_photo(folder(), i));
  CollageSettings nine{1080, 1080, 3, 3, 10, "#ffffff"};
  Image out = tools::render_collage(ten, nine);
  ASSERT_EQ(out.width(), 1080);
  ASSERT_EQ(out.mode, Mode::RGB);
  auto cells = tools::collage_cells(nine);
  for (int i = 0; i < 9; ++i)
    EXPECT_TRUE(near_colour(rgb_pixel(out, cells[i].x + 100, cells[i].y + 100), PALETTE[i])) << i;
  // The tenth photo is left out: its colour is nowhere.
  cv::Mat tenth;
  cv::inRange(out.pixels, cv::Scalar(0, 0, 126), cv::Scalar(2, 2, 130), tenth);
  EXPECT_EQ(cv::countNonZero(tenth), 0);
  EXPECT_TRUE(near_colour(rgb_pixel(out, 5, 5), {255, 255, 255}));  // the gap is background
  EXPECT_TRUE(near_colour(rgb_pixel(out, 1079, 1079), {255, 255, 255}));

  // Two photos in a 2x2 grid: the top row holds them, the bottom row is the
  // background colour, here a colour the user picked.
  CollageSettings four{1080, 1080, 2, 2, 12, "#102030"};
  out = tools::render_collage({ten[0], ten[1]}, four);
  EXPECT_TRUE(near_colour(rgb_pixel(out, 200, 200), PALETTE[0]));
  EXPECT_TRUE(near_colour(rgb_pixel(out, 800, 200), PALETTE[1]));
  EXPECT_TRUE(near_colour(rgb_pixel(out, 200, 800), {0x10, 0x20, 0x30}));
  EXPECT_TRUE(near_colour(rgb_pixel(out, 800, 800), {0x10, 0x20, 0x30}));
  EXPECT_TRUE(near_colour(rgb_pixel(out, 540, 200), {0x10, 0x20, 0x30}));  // the gap between them
}

TEST_F(CollageRender, GapsOfZeroTouchAndNegativeGapsOverlapAndAreCutOff) {
  std::vector<std::string> two = {solid_photo(folder(), 0), solid_photo(folder(), 1)};
  Image touching = tools::render_collage(two, {1080, 1080, 2, 1, 0, "#ffffff"});
  EXPECT_TRUE(near_colour(rgb_pixel(touching, 0, 0), PALETTE[0]));
  EXPECT_TRUE(near_colour(rgb_pixel(touching, 539, 1079), PALETTE[0]));
  EXPECT_TRUE(near_colour(rgb_pixel(touching, 540, 0), PALETTE[1]));
  EXPECT_TRUE(near_colour(rgb_pixel(touching, 1079, 1079), PALETTE[1]));

  // Gap -20: tiles 570 wide at x = -20 and 530; the second covers the first
  // where they overlap, and both run past the canvas edges.
  Image overlapping = tools::render_collage(two, {1080, 1080, 2, 1, -20, "#ffffff"});
  EXPECT_TRUE(near_colour(rgb_pixel(overlapping, 0, 0), PALETTE[0]));
  EXPECT_TRUE(near_colour(rgb_pixel(overlapping, 529, 500), PALETTE[0]));
  EXPECT_TRUE(near_colour(rgb_pixel(overlapping, 530, 500), PALETTE[1]));
  EXPECT_TRUE(near_colour(rgb_pixel(overlapping, 1079, 1079), PALETTE[1]));
}

TEST_F(CollageRender, PhotosAreCroppedToCoverNeverLetterboxed) {
  // Three vertical stripes; a tall narrow tile keeps only the middle one.
  Image stripes = Image::blank(300, 100, Mode::RGB, cv::Scalar(255, 0, 0));
  stripes.pixels(cv::Rect(100, 0, 100, 100)).setTo(cv::Scalar(0, 255, 0));
  stripes.pixels(cv::Rect(200, 0, 100, 100)).setTo(cv::Scalar(0, 0, 255));
  fs::path path = folder() / "stripes.png";
  imaging::save_image(stripes, path);
  Image out = tools::render_collage({path.string()}, {1080, 1920, 3, 1, 12, "#ffffff"});
  // Tile at (12, 12), 344 x 1896: green from edge to edge.
  for (int x : {12, 100, 355})
    for (int y : {12, 900, 1907}) EXPECT_TRUE(near_colour(rgb_pixel(out, x, y), {0, 255, 0}, 3)) << x << "," << y;
}

TEST_F(CollageRender, ACameraTurnedPhotoIsPlacedUpright) {
  // Stored 320 x 160, left half red and right half blue, with orientation 6:
  // upright it is 160 x 320 with red on top.
  Image stored = Image::blank(320, 160, Mode::RGB, cv::Scalar(255, 0, 0));
  stored.pixels(cv::Rect(160, 0, 160, 160)).setTo(cv::Scalar(0, 0, 255));
  fs::path path = folder() / "turned.jpg";
  imaging::save_image(stored, path, 95);
  auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
  image->writeMetadata();

  // One tall cell, 1080 x 1920 "2 فوق بعض" with gap 0 gives 1080 x 960 cells:
  // use "2 جنب بعض" on a story canvas instead: cells 540 x 1920.
  Image out = tools::render_collage({path.string()}, {1080, 1920, 2, 1, 0, "#ffffff"});
  EXPECT_TRUE(near_colour(rgb_pixel(out, 270, 300), {255, 0, 0}, 12));
  EXPECT_TRUE(near_colour(rgb_pixel(out, 270, 1600), {0, 0, 255}, 12));
}

TEST_F(CollageRender, APhotoThatCannotBeOpenedFailsTheRender) {
  fs::path bad = folder() / "notes.jpg";
  std::ofstream(bad) << "not a picture";
  EXPECT_THROW(tools::render_collage({solid_photo(folder(), 0), bad.string()},
                                     {1080, 1080, 2, 2, 12, "#ffffff"}),
               imaging::ImageError);
}

// The page, driven as a person would, with dialogs answered by a script.
class CollagePage : public testing::ToolPageTest<tools::Collage> {
 protected:
  void add_photos(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back(solid_photo(dir(), i, 400, 300));
    choose_in(*tool_.files, paths);
  }
};

TEST_F(CollagePage, DefaultsAndTexts) {
  CollageSettings s = tool_.settings();
  EXPECT_EQ(s.width, 1080);
  EXPECT_EQ(s.columns, 2);
  EXPECT_EQ(s.rows, 2);
  EXPECT_EQ(s.gap, 12);
  EXPECT_EQ(s.colour, "#ffffff");
  EXPECT_EQ(tool_.cbtn.cget("-text"), " لون الخلفية ");
  EXPECT_EQ(tool_.cbtn.cget("-background"), "#ffffff");  // a colour button keeps its colour
  EXPECT_GE(ui::contrast(tool_.cbtn.cget("-foreground"), "#ffffff"), 4.5);  // and its text shows
  EXPECT_EQ(tool_.save_button.cget("-style"), "Accent.TButton");
  // A typed fraction is truncated.
  tk::call({"set", tool_.gap->name(), "12.7"});
  EXPECT_EQ(tool_.settings().gap, 12);
}

TEST_F(CollagePage, PreviewWithoutPhotosAsksForPhotosAndSaveDoesNothing) {
  dialogs_->answers = {std::nullopt};
  tool_.preview_button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"info تنبيه ضيف صور"}));
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked.size(), 1u);
}

TEST_F(CollagePage, PreviewFitsTheCollageIn420) {
  add_photos(3);
  EXPECT_EQ(tool_.files->count.cget("-text"), "3 صورة");
  struct Case {
    const char* size;
    int w, h;
  };
  for (const Case& c : {Case{"مربع 1080", 420, 420}, Case{"ستوري 1080×1920", 236, 420},
                        Case{"عرضي 1920×1080", 420, 236}}) {
    tool_.size->set(c.size);
    tool_.preview_button.call({"invoke"});
    std::string image = tool_.prev.cget("-image");
    ASSERT_FALSE(image.empty()) << c.size;
    EXPECT_EQ(tk::call({"image", "width", image}).as_int(), c.w) << c.size;
    EXPECT_EQ(tk::call({"image", "height", image}).as_int(), c.h) << c.size;
  }
  // A photo that cannot be opened ends the press; the last preview stays.
  std::string before = tool_.prev.cget("-image");
  // A picture when chosen, and no more when the preview comes.
  imaging::save_image(imaging::Image::blank(8, 8, imaging::Mode::RGB), dir() / "broken.jpg");
  dialogs_->answers.push_back((dir() / "broken.jpg").string());
  tool_.files->add_button.call({"invoke"});
  std::ofstream(dir() / "broken.jpg") << "no";
  ::testing::internal::CaptureStderr();
  tool_.preview_button.call({"invoke"});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("broken.jpg"), std::string::npos);
  EXPECT_EQ(tool_.prev.cget("-image"), before);
}

TEST_F(CollagePage, ColourPickedIsUsedBySave) {
  add_photos(1);
  dialogs_->answers = {"#ff0000", std::nullopt};
  tool_.cbtn.call({"invoke"});
  EXPECT_EQ(tool_.cbtn.cget("-background"), "#ff0000");
  EXPECT_GE(ui::contrast(tool_.cbtn.cget("-foreground"), "#ff0000"), 4.5);
  // A cancelled save dialog writes nothing.
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(dialogs_->last_save.initial_name, "كولاج.jpg");
  EXPECT_EQ(dialogs_->last_save.default_extension, ".jpg");
  ASSERT_EQ(dialogs_->last_save.types.size(), 2u);
  EXPECT_EQ(dialogs_->last_save.types[1].patterns, "*.png");

  fs::path target = dir() / "نتيجة.png";
  dialogs_->answers = {target.string()};
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(opened(), target.string());
  std::ifstream in(target, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  Image saved = imaging::open_image(target);
  EXPECT_TRUE(near_colour(rgb_pixel(saved, 3, 3), {255, 0, 0}));
}

TEST_F(CollagePage, ANameWithoutExtensionIsSavedAsJpeg) {
  add_photos(2);
  dialogs_->answers = {(dir() / "كولاج").string()};
  tool_.save_button.call({"invoke"});
  fs::path written = dir() / "كولاج.jpg";
  EXPECT_EQ(opened(), written.string());
  Image saved = imaging::open_image(written);
  EXPECT_EQ(saved.width(), 1080);
  std::ifstream in(written, std::ios::binary);
  EXPECT_EQ(in.get(), 0xFF);
  EXPECT_EQ(in.get(), 0xD8);
}

}  // namespace
}  // namespace kelvaro
