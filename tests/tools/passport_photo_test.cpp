// Passport photos: the size tables, the print sheet, finding the head, the
// crop and its rendering, the files written for printing, and the page
// driven under X, loading real photos through a tiny stand-in model.
#include "tools/passport_photo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/resample.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tiny_model.h"
#include "support/tk_fixture.h"
#include "support/xdnd_source.h"
#include "support/tool_page.h"
#include "support/file_bytes.h"
#include "support/pixels.h"

namespace kelvaro {
namespace {

using testing::file_bytes;
using testing::rgb_pixel;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using imaging::Size;
using tools::Head;

const char* const PHOTO_PAPER = "ورق صور 10×15 سم";
const char* const A4 = "ورقة A4";

// The resolution a JPEG records in its JFIF segment.
struct Density {
  int unit = -1, x = 0, y = 0;
};
Density jfif_density(const fs::path& path) {
  const std::string b = file_bytes(path);
  auto u8 = [&](size_t at) { return static_cast<unsigned char>(b.at(at)); };
  auto be16 = [&](size_t at) { return u8(at) << 8 | u8(at + 1); };
  Density d;
  if (b.size() < 4 || u8(0) != 0xFF || u8(1) != 0xD8) return d;
  for (size_t at = 2; at + 4 <= b.size() && u8(at) == 0xFF && u8(at + 1) != 0xDA;
       at += 2 + static_cast<size_t>(be16(at + 2))) {
    if (u8(at + 1) == 0xE0 && b.compare(at + 4, 5, std::string("JFIF\0", 5)) == 0) {
      d.unit = u8(at + 11);
      d.x = be16(at + 12);
      d.y = be16(at + 14);
      break;
    }
  }
  return d;
}

// Pixels of exactly this colour.
int count_colour(const Image& im, cv::Scalar colour) {
  cv::Mat hits;
  cv::inRange(im.pixels, colour, colour, hits);
  return cv::countNonZero(hits);
}

// A transparent cut-out with opaque (or given-alpha) rectangles drawn on it.
struct Block {
  int x0, y0, x1, y1;  // inclusive columns and rows
  int alpha = 255;
};
Image mask_of(int w, int h, const std::vector<Block>& blocks, cv::Vec3b colour = {90, 60, 30}) {
  Image cut = Image::blank(w, h, Mode::RGBA, cv::Scalar(colour[0], colour[1], colour[2], 0));
  for (const Block& b : blocks)
    cut.pixels(cv::Rect(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1))
        .setTo(cv::Scalar(colour[0], colour[1], colour[2], b.alpha));
  return cut;
}

// ---------------------------------------------------------------- tables

TEST(PassportTables, PixelSizesAtThreeHundredDpi) {
  struct Case {
    const char* label;
    Size pixels;
  };
  const std::vector<Case> sizes = {
      {"4×6 سم (كارنيه مصري)", {472, 709}},
      {"3×4 سم", {354, 472}},
      {"3.5×4.5 سم (فيزا/باسبور)", {413, 531}},
      {"5×5 سم (فيزا أمريكا)", {602, 602}},  // from 51 mm, not 50
      {"4×4 سم", {472, 472}},
  };
  ASSERT_EQ(tools::PassportPhoto::SIZES.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_STREQ(tools::PassportPhoto::SIZES[i].label, sizes[i].label) << "order, row " << i;
    EXPECT_EQ(tools::passport_size(sizes[i].label), sizes[i].pixels) << sizes[i].label;
  }
  EXPECT_THROW(tools::passport_size("6×9 سم"), imaging::ImageError);

  EXPECT_EQ(tools::paper_size(PHOTO_PAPER), (Size{1205, 1795}));
  EXPECT_EQ(tools::paper_size(A4), (Size{2480, 3508}));
  // The paper goes by how the text begins.
  EXPECT_EQ(tools::paper_size("ورق صور لامع"), (Size{1205, 1795}));
  EXPECT_EQ(tools::paper_size("A4 ورق صور"), (Size{2480, 3508}));
  EXPECT_EQ(tools::paper_size(""), (Size{2480, 3508}));
}

// ---------------------------------------------------------------- print sheet

TEST(PassportSheet, CopiesPerPaperCentredAndOutlined) {
  struct Layout {
    int columns, rows, ox, oy;
  };
  struct Case {
    const char* size;
    Layout photo_paper, a4;
  };
  const std::vector<Case> cases = {
      {"4×6 سم (كارنيه مصري)", {2, 2, 118, 176}, {4, 4, 260, 300}},
      {"3×4 سم", {3, 3, 47, 165}, {6, 7, 118, 30}},
      {"3.5×4.5 سم (فيزا/باسبور)", {2, 3, 177, 77}, {5, 6, 159, 101}},
      {"5×5 سم (فيزا أمريكا)", {1, 2, 301, 283}, {3, 5, 313, 201}},
      {"4×4 سم", {2, 3, 118, 165}, {4, 7, 260, 30}},
  };
  const cv::Scalar photo_colour(10, 20, 200), outline(0xd1, 0xd5, 0xdb), white(255, 255, 255);
  for (const Case& c : cases) {
    const Size size = tools::passport_size(c.size);
    const Image photo = Image::blank(size.width, size.height, Mode::RGB, photo_colour);
    for (const auto& [paper, want] : {std::pair{PHOTO_PAPER, c.photo_paper}, std::pair{A4, c.a4}}) {
      SCOPED_TRACE(std::string(c.size) + " / " + paper);
      const Size page_size = tools::paper_size(paper);
      const tools::PrintSheet s = tools::print_sheet(photo, page_size);
      EXPECT_EQ(s.columns, want.columns);
      EXPECT_EQ(s.rows, want.rows);
      EXPECT_EQ(s.ox, want.ox);
      EXPECT_EQ(s.oy, want.oy);
      ASSERT_EQ(s.image.mode, Mode::RGB);
      ASSERT_EQ(s.image.width(), page_size.width);
      ASSERT_EQ(s.image.height(), page_size.height);

      const int w = size.width, h = size.height, n = s.columns * s.rows;
      for (int r = 0; r < s.rows; ++r) {
        for (int col = 0; col < s.columns; ++col) {
          const int x = s.ox + col * (w + 24), y = s.oy + r * (h + 24);
          // Photo corners, the line just outside each side, white beyond it.
          EXPECT_EQ(rgb_pixel(s.image, x, y), cv::Vec3b(10, 20, 200));
          EXPECT_EQ(rgb_pixel(s.image, x + w - 1, y + h - 1), cv::Vec3b(10, 20, 200));
          for (auto [px, py] : {std::pair{x - 1, y - 1},
                                {x + w, y + h},
                                {x - 1, y + h},
                                {x + w, y - 1},
                                {x + w / 2, y - 1},
                                {x + w / 2, y + h},
                                {x - 1, y + h / 2},
                                {x + w, y + h / 2}})
            EXPECT_EQ(rgb_pixel(s.image, px, py), cv::Vec3b(0xd1, 0xd5, 0xdb)) << px << "," << py;
          EXPECT_EQ(rgb_pixel(s.image, x - 2, y - 2), cv::Vec3b(255, 255, 255));
          EXPECT_EQ(rgb_pixel(s.image, x + w + 1, y + h + 1), cv::Vec3b(255, 255, 255));
        }
      }
      // Nothing else is drawn: every pixel is photo, outline or white.
      const int photos = count_colour(s.image, photo_colour);
      const int lines = count_colour(s.image, outline);
      EXPECT_EQ(photos, n * w * h);
      EXPECT_EQ(lines, n * (2 * (w + 2) + 2 * h));
      EXPECT_EQ(count_colour(s.image, white), page_size.width * page_size.height - photos - lines);
    }
  }
}

TEST(PassportSheet, APhotoWiderThanThePaperIsCentredAndCutOff) {
  // One copy at least; the offset rounds down, as a negative floor division.
  const Image wide = Image::blank(1300, 100, Mode::RGB, cv::Scalar(0, 0, 0));
  const tools::PrintSheet s = tools::print_sheet(wide, {1205, 1795});
  EXPECT_EQ(s.columns, 1);
  EXPECT_EQ(s.rows, 14);
  EXPECT_EQ(s.ox, -48);  // (1205 - 1324 + 24) / 2 = -47.5
  EXPECT_EQ(rgb_pixel(s.image, 0, s.oy), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(rgb_pixel(s.image, 1204, s.oy + 99), cv::Vec3b(0, 0, 0));
}

// ---------------------------------------------------------------- head

TEST(PassportHead, FoundFromTheMask) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<Block> blocks;
    Head head;
  };
  const std::vector<Case> cases = {
      {"a neck below the head stops the scan (width 8 < 0.8 x 20)",
       100,
       200,
       {{0, 0, 99, 19, 128},  // alpha 128 is not part of the mask
        {40, 20, 60, 59},
        {46, 60, 54, 79},
        {10, 80, 90, 199}},
       {50, 20, 20}},
      {"without a neck the shoulders stop it",
       100,
       200,
       {{40, 20, 60, 59}, {10, 60, 90, 199}},
       {50, 20, 20}},
      {"a wide row close to the crown widens the head instead",
       100,
       200,
       {{45, 20, 55, 24}, {30, 25, 70, 25}, {45, 26, 55, 120}},
       {50, 20, 40}},
      {"the centre is the median of the wide rows, the mean of two middles when even",
       100,
       100,
       {{20, 10, 40, 13, 129}, {22, 14, 42, 17}, {60, 18, 64, 60}},
       {31, 10, 20}},
      {"an empty mask", 100, 90, {{0, 0, 99, 89, 128}}, {50, 0, 100 / 3.0}},
      {"rows of one pixel have width 0", 100, 200, {{70, 30, 70, 150}}, {50, 30, 100 / 3.0}},
  };
  for (const Case& c : cases) {
    const Head found = tools::guess_head(mask_of(c.w, c.h, c.blocks));
    EXPECT_DOUBLE_EQ(found.cx, c.head.cx) << c.what;
    EXPECT_DOUBLE_EQ(found.top, c.head.top) << c.what;
    EXPECT_DOUBLE_EQ(found.width, c.head.width) << c.what;
  }
}

TEST(PassportHead, OnlyHalfTheHeightBelowTheCrownIsScanned) {
  // Rows 50 wide (neither neck nor shoulders for a head 40 wide) would widen
  // the head if they were scanned; they start right after the scanned rows.
  struct Case {
    int top;
    Head head;
  };
  for (const Case& c : {Case{0, {50, 0, 40}}, Case{10, {50, 10, 40}}}) {
    const int end = c.top + 50;
    const Head found =
        tools::guess_head(mask_of(100, 100, {{30, c.top, 70, end - 1}, {25, end, 75, 99}}));
    EXPECT_EQ(found, c.head) << "top " << c.top;
  }
  // A crown low in the picture: the scan ends at the last row.
  EXPECT_EQ(tools::guess_head(mask_of(100, 100, {{30, 70, 70, 99}})), (Head{50, 70, 40}));
}

// ---------------------------------------------------------------- crop and render

TEST(PassportCrop, WindowAroundTheHead) {
  struct Case {
    double zoom, dx, dy;
    double width, height;
    int canvas_w, canvas_h, paste_x, paste_y;
  };
  const Head head{600, 200, 400};
  const Size first = tools::passport_size(tools::PassportPhoto::SIZES[0].label);
  for (const Case& c : std::vector<Case>{{1.0, 0, 0, 579.83, 870.97, 579, 870, -310, -112},
                                         {1.6, 0, 0, 362.39, 544.35, 362, 544, -418, -145},
                                         {0.6, 0.3, -0.3, 966.38, 1451.61, 966, 1451, -406, 380}}) {
    SCOPED_TRACE("zoom " + std::to_string(c.zoom));
    const tools::PassportCrop crop = tools::passport_crop(head, first, c.zoom, c.dx, c.dy);
    EXPECT_NEAR(crop.width, c.width, 0.01);
    EXPECT_NEAR(crop.height, c.height, 0.01);
    EXPECT_EQ(crop.canvas_width, c.canvas_w);
    EXPECT_EQ(crop.canvas_height, c.canvas_h);
    EXPECT_EQ(crop.paste_x, c.paste_x);
    EXPECT_EQ(crop.paste_y, c.paste_y);
  }
}

// What the photo must be: the whole cut-out flattened on the background,
// pasted onto a background canvas the window's size, scaled with Lanczos.
Image flatten_and_paste(const Image& cut, const Head& head, Size target, double zoom, double dx,
                        double dy, cv::Vec3b bg) {
  Image flat = Image::blank(cut.width(), cut.height(), Mode::RGB);
  for (int y = 0; y < cut.height(); ++y)
    for (int x = 0; x < cut.width(); ++x) {
      const cv::Vec4b p = cut.pixels.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; ++c)
        flat.pixels.at<cv::Vec3b>(y, x)[c] =
            static_cast<uchar>(std::lround((p[c] * p[3] + bg[c] * (255.0 - p[3])) / 255.0));
    }
  const tools::PassportCrop crop = tools::passport_crop(head, target, zoom, dx, dy);
  Image canvas = Image::blank(crop.canvas_width, crop.canvas_height, Mode::RGB,
                              cv::Scalar(bg[0], bg[1], bg[2]));
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) {
      const int sx = x - crop.paste_x, sy = y - crop.paste_y;
      if (sx >= 0 && sy >= 0 && sx < flat.width() && sy < flat.height())
        canvas.pixels.at<cv::Vec3b>(y, x) = flat.pixels.at<cv::Vec3b>(sy, sx);
    }
  return imaging::resize(canvas, target.width, target.height, imaging::Filter::lanczos);
}

TEST(PassportRender, SameAsFlatteningTheWholeCutOut) {
  // Every alpha from 0 to 255, colours that change across the picture.
  Image cut = Image::blank(300, 400, Mode::RGBA);
  for (int y = 0; y < cut.height(); ++y)
    for (int x = 0; x < cut.width(); ++x)
      cut.pixels.at<cv::Vec4b>(y, x) = {static_cast<uchar>(x % 256), static_cast<uchar>(y % 256),
                                        static_cast<uchar>((x * y) % 256),
                                        static_cast<uchar>((x + 3 * y) % 256)};
  struct Case {
    Head head;
    double zoom, dx, dy;
  };
  const Size target = tools::passport_size("3×4 سم");
  for (const Case& c : std::vector<Case>{{{150, 40, 100}, 1.0, 0, 0},
                                         {{150, 40, 100}, 0.6, 0.3, -0.3},
                                         {{20, 300, 60}, 1.6, -0.3, 0.3},  // past the bottom left
                                         {{150, 0, 300 / 3.0}, 1.0, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.head.cx) + " zoom " + std::to_string(c.zoom));
    const Image got = tools::render_passport(cut, c.head, target, c.zoom, c.dx, c.dy, "#3366cc");
    const Image want =
        flatten_and_paste(cut, c.head, target, c.zoom, c.dx, c.dy, {0x33, 0x66, 0xcc});
    ASSERT_EQ(got.mode, Mode::RGB);
    ASSERT_EQ(got.width(), target.width);
    ASSERT_EQ(got.height(), target.height);
    EXPECT_EQ(cv::norm(got.pixels, want.pixels, cv::NORM_INF), 0);
  }
}

TEST(PassportRender, BackgroundFillsWhereTheWindowLeavesThePicture) {
  // The 1200 x 1600 example at zoom 0.6, shifted right and up: the picture
  // starts 380 of 1451 canvas rows down, about 185 rows of the photo.
  const Image cut =
      mask_of(1200, 1600, {{0, 0, 1199, 799}, {0, 800, 1199, 1599, 128}}, {200, 0, 0});
  const Head head{600, 200, 400};
  const Size first = tools::passport_size(tools::PassportPhoto::SIZES[0].label);
  const Image photo = tools::render_passport(cut, head, first, 0.6, 0.3, -0.3, "#ffffff");
  ASSERT_EQ(photo.width(), 472);
  ASSERT_EQ(photo.height(), 709);
  EXPECT_EQ(rgb_pixel(photo, 236, 20), cv::Vec3b(255, 255, 255));  // above the picture
  EXPECT_EQ(rgb_pixel(photo, 236, 175), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(rgb_pixel(photo, 236, 300), cv::Vec3b(200, 0, 0));  // opaque part
  EXPECT_EQ(rgb_pixel(photo, 10, 300), cv::Vec3b(200, 0, 0));
  EXPECT_EQ(rgb_pixel(photo, 460, 300), cv::Vec3b(255, 255, 255));  // right of the picture
  // Half-transparent red over white: 200 x 128/255 + 255 x 127/255.
  EXPECT_EQ(rgb_pixel(photo, 236, 680), cv::Vec3b(227, 127, 127));

  // The same window on a coloured background.
  const Image blue = tools::render_passport(cut, head, first, 0.6, 0.3, -0.3, "#0000ff");
  EXPECT_EQ(rgb_pixel(blue, 236, 20), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(rgb_pixel(blue, 236, 680), cv::Vec3b(100, 0, 127));
  EXPECT_THROW(tools::render_passport(cut, head, first, 1, 0, 0, "أبيض"), imaging::ImageError);
}

TEST(PassportRender, AnEmptyMaskGivesACentredCropWithAMarginOnTop) {
  // Half-transparent green everywhere: nothing is above alpha 128.
  const Image cut = mask_of(300, 600, {{0, 0, 299, 599, 128}}, {0, 255, 0});
  const Head head = tools::guess_head(cut);
  EXPECT_EQ(head, (Head{150, 0, 100}));
  // Window 163 x 217 from (68, -21): red above the picture, green over red below.
  const Image photo = tools::render_passport(cut, head, {354, 472}, 1, 0, 0, "#ff0000");
  EXPECT_EQ(rgb_pixel(photo, 177, 5), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(rgb_pixel(photo, 177, 30), cv::Vec3b(255, 0, 0));
  for (int x : {0, 177, 353}) EXPECT_EQ(rgb_pixel(photo, x, 300), cv::Vec3b(127, 128, 0)) << x;
}

// ---------------------------------------------------------------- files

class PassportFiles : public testing::TempHomeTest {};

TEST_F(PassportFiles, JpegsRecordThreeHundredDpi) {
  const Image photo = Image::blank(472, 709, Mode::RGB, cv::Scalar(10, 120, 240));
  for (const char* name : {"صورة.jpg", "صورة.JPEG"}) {
    const fs::path path = root() / name;
    tools::save_for_print(photo, path);
    const Density d = jfif_density(path);
    EXPECT_EQ(d.unit, 1) << name;  // dots per inch
    EXPECT_EQ(d.x, 300) << name;
    EXPECT_EQ(d.y, 300) << name;
    const Image back = imaging::open_image(path);
    EXPECT_EQ(back.width(), 472);
    EXPECT_EQ(back.height(), 709);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  }
  // A name typed with another extension gets that format.
  tools::save_for_print(photo, root() / "صورة.png");
  EXPECT_EQ(file_bytes(root() / "صورة.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
  // A folder that is not there is not written to, and the failure is not kept quiet.
  EXPECT_THROW(tools::save_for_print(photo, root() / "مش موجود" / "صورة.jpg"), core::WriteError);
}

// ---------------------------------------------------------------- the page

// The page under a real Tk, with dialogs answered by a script, a temporary
// home for the model, and xdg-open replaced by a script that records.
class PassportPage : public testing::ToolPageTest<tools::PassportPhoto> {
 protected:
  std::string status() { return tool_.status.cget("-text"); }
  // Waits for the cut-out to end, as the page sees it.
  std::string wait_for_load() {
    for (int i = 0; i < 600; ++i) {
      const std::string s = status();
      if (s.starts_with("✔") || s.starts_with("✖")) return s;
      pump(50);
    }
    return status();
  }
  std::string shown() { return tool_.prev.cget("-image"); }
  Size shown_size() {
    const std::string image = shown();
    return {static_cast<int>(tk::call({"image", "width", image}).as_int()),
            static_cast<int>(tk::call({"image", "height", image}).as_int())};
  }
  std::string shown_pixel(int x, int y) { return tk::call({shown(), "get", x, y}).str(); }
  std::string shown_data() { return tk::call({shown(), "data"}).str(); }

  // A red head with a neck and shoulders on a transparent picture, as the
  // page would have it after a load.
  void give_cut_out() {
    tool_.cut = mask_of(300, 400, {{130, 60, 170, 119}, {140, 120, 160, 139}, {60, 140, 240, 399}},
                        {220, 30, 30});
    tool_.guess();
    tool_.preview();
  }

  // A photo file: a bright head and shoulders on black, for the tiny model
  // that takes brightness for foreground.
  fs::path person_photo(const std::string& name, int scale = 1) {
    Image im = Image::blank(240 * scale, 320 * scale, Mode::RGB, cv::Scalar(0, 0, 0));
    im.pixels(cv::Rect(100 * scale, 60 * scale, 40 * scale, 60 * scale))
        .setTo(cv::Scalar::all(255));
    im.pixels(cv::Rect(40 * scale, 120 * scale, 160 * scale, 200 * scale))
        .setTo(cv::Scalar::all(255));
    const fs::path path = dir() / name;
    imaging::save_image(im, path);
    return path;
  }

};

TEST_F(PassportPage, StartsWithoutACutOut) {
  EXPECT_EQ(tool_.size->get(), "4×6 سم (كارنيه مصري)");
  EXPECT_EQ(tool_.sheet->get(), PHOTO_PAPER);
  EXPECT_EQ(tool_.zoom->get(), 1.0);
  EXPECT_EQ(tool_.dx->get(), 0.0);
  EXPECT_EQ(tool_.dy->get(), 0.0);
  EXPECT_EQ(tool_.bg_btn.cget("-background"), "#ffffff");  // a colour button keeps its colour
  EXPECT_EQ(tool_.bg_btn.cget("-text"), "   ");
  EXPECT_EQ(tool_.save_sheet_button.cget("-style"), "Accent.TButton");
  struct Slider {
    tk::Widget scale;
    const char* from;
    const char* to;
  };
  for (const Slider& s :
       {Slider{tool_.zoom_scale, "0.6", "1.6"}, Slider{tool_.dy_scale, "-0.3", "0.3"},
        Slider{tool_.dx_scale, "-0.3", "0.3"}}) {
    EXPECT_EQ(s.scale.cget("-from"), s.from);
    EXPECT_EQ(s.scale.cget("-to"), s.to);
    EXPECT_EQ(s.scale.cget("-length"), "220");
  }
  EXPECT_FALSE(tool_.cut);
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(tool_.prev.cget("-width"), "30");
  EXPECT_EQ(tool_.prev.cget("-height"), "16");

  // Nothing to render: the sliders and the size leave the empty preview as it is.
  tool_.zoom_scale.call({"set", 1.3});
  tool_.size->set("3×4 سم");
  EXPECT_EQ(shown(), "");

  // Saving asks for a photo first, and writes nothing.
  dialogs_->answers = {std::nullopt, std::nullopt};
  tool_.save_one_button.call({"invoke"});
  tool_.save_sheet_button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"info تنبيه اختار الصورة الأول",
                                                       "info تنبيه اختار الصورة الأول"}));
}

TEST_F(PassportPage, PreviewFollowsSizeSlidersAndColour) {
  give_cut_out();
  EXPECT_EQ(tool_.head, (Head{150, 60, 40}));
  ASSERT_NE(shown(), "");
  EXPECT_EQ(shown_size(), (Size{226, 340}));  // 472 x 709 reduced into 260 x 340
  EXPECT_EQ(tool_.prev.cget("-width"), "0");
  EXPECT_EQ(tool_.prev.cget("-height"), "0");
  EXPECT_EQ(shown_pixel(113, 2), "255 255 255");  // above the crown
  EXPECT_EQ(shown_pixel(113, 100), "220 30 30");  // the face

  struct Case {
    const char* size;
    Size preview;
  };
  for (const Case& c : {Case{"5×5 سم (فيزا أمريكا)", {260, 260}}, Case{"3×4 سم", {255, 340}},
                        Case{"4×4 سم", {260, 260}}}) {
    tool_.size->set(c.size);
    EXPECT_EQ(shown_size(), c.preview) << c.size;
  }

  for (tk::Widget scale : {tool_.zoom_scale, tool_.dy_scale, tool_.dx_scale}) {
    const std::string before = shown_data();
    scale.call({"set", scale == tool_.zoom_scale ? 0.7 : 0.25});
    EXPECT_NE(shown_data(), before) << scale.path();
  }
  EXPECT_DOUBLE_EQ(tool_.zoom->get(), 0.7);
  EXPECT_DOUBLE_EQ(tool_.dx->get(), 0.25);
  // With the window moved down and right, the top-left shows the background.
  EXPECT_EQ(shown_pixel(0, 0), "255 255 255");

  // A colour chosen with the button becomes the background; cancelling keeps it.
  dialogs_->answers = {"#00ff00", std::nullopt};
  tool_.bg_btn.call({"invoke"});
  EXPECT_EQ(tool_.bg, "#00ff00");
  EXPECT_EQ(tool_.bg_btn.cget("-background"), "#00ff00");
  EXPECT_EQ(shown_pixel(0, 0), "0 255 0");
  tool_.bg_btn.call({"invoke"});
  EXPECT_EQ(tool_.bg, "#00ff00");
  EXPECT_EQ(shown_pixel(0, 0), "0 255 0");

  // The paper is only for the next sheet: the preview stays as it is.
  const std::string image = shown();
  tool_.sheet->set(A4);
  EXPECT_EQ(shown(), image);
}

TEST_F(PassportPage, SavesOnePhotoAndPrintSheets) {
  give_cut_out();
  tool_.size->set("3×4 سم");

  // One photo: the size in pixels, 300 DPI, opened in the viewer.
  const fs::path one = dir() / "باسبور.jpg";
  dialogs_->answers = {one.string()};
  tool_.save_one_button.call({"invoke"});
  EXPECT_EQ(dialogs_->last_save.initial_name, "صورة شخصية.jpg");
  EXPECT_EQ(dialogs_->last_save.default_extension, ".jpg");
  ASSERT_EQ(dialogs_->last_save.types.size(), 1u);
  EXPECT_EQ(dialogs_->last_save.types[0].description, "JPG");
  EXPECT_EQ(dialogs_->last_save.types[0].patterns, "*.jpg");
  EXPECT_EQ(opened(), one.string());
  Image saved = imaging::open_image(one);
  EXPECT_EQ(saved.width(), 354);
  EXPECT_EQ(saved.height(), 472);
  EXPECT_EQ(jfif_density(one).x, 300);
  EXPECT_EQ(status(), "");  // saving one photo says nothing

  // Sheets on both papers.
  struct Case {
    const char* paper;
    Size size;
    const char* status;
  };
  for (const Case& c : {Case{PHOTO_PAPER, {1205, 1795}, "✔ 9 صورة في الورقة"},
                        Case{A4, {2480, 3508}, "✔ 42 صورة في الورقة"}}) {
    tool_.sheet->set(c.paper);
    const fs::path path = dir() / (std::string(c.paper) + ".jpg");
    dialogs_->answers = {path.string()};
    tool_.save_sheet_button.call({"invoke"});
    EXPECT_EQ(dialogs_->last_save.initial_name, "ورقة صور للطباعة.jpg");
    EXPECT_EQ(opened(), path.string());
    saved = imaging::open_image(path);
    EXPECT_EQ(saved.width(), c.size.width) << c.paper;
    EXPECT_EQ(saved.height(), c.size.height) << c.paper;
    const Density d = jfif_density(path);
    EXPECT_EQ(d.unit, 1);
    EXPECT_EQ(d.x, 300);
    EXPECT_EQ(d.y, 300);
    EXPECT_EQ(status(),
              std::string(c.status) + " — اطبعها بالمقاس الحقيقي (100%) من غير «ملء الصفحة»");
  }

  // A name without an extension is written as .jpg.
  dialogs_->answers = {(dir() / "من غير امتداد").string()};
  tool_.save_one_button.call({"invoke"});
  EXPECT_EQ(opened(), (dir() / "من غير امتداد.jpg").string());
}

TEST_F(PassportPage, CancellingASaveWritesNothing) {
  give_cut_out();
  const std::string image = shown();
  tool_.status.configure({{"-text", "قبل"}});
  dialogs_->answers = {std::nullopt, std::nullopt};
  tool_.save_one_button.call({"invoke"});
  tool_.save_sheet_button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"save", "save"}));
  pump(100);
  EXPECT_EQ(status(), "قبل");
  EXPECT_EQ(shown(), image);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir()))
    if (entry.is_regular_file()) files.push_back(entry.path());
  EXPECT_TRUE(files.empty()) << files.front();
}

TEST_F(PassportPage, APhotoIsCutOutByTheModelInTheBackground) {
  testing::install_tiny_model();
  // 480 x 640 stays as it is; the head block is columns 200..279 from row 120.
  const fs::path photo = person_photo("شخص.png", 2);
  tool_.file->set(photo.string());
  EXPECT_EQ(status(), "بيشيل الخلفية... (أول مرة بتاخد وقت)");
  EXPECT_FALSE(tool_.cut);  // the work is off the UI thread
  EXPECT_EQ(wait_for_load(), "✔ جاهز — لو القص محتاج تظبيط استخدم الأشرطة");
  ASSERT_TRUE(tool_.cut);
  EXPECT_EQ(tool_.cut->mode, Mode::RGBA);
  EXPECT_EQ(tool_.cut->width(), 480);
  EXPECT_EQ(tool_.cut->height(), 640);
  ASSERT_TRUE(tool_.head);
  EXPECT_NEAR(tool_.head->cx, 240, 4);
  EXPECT_NEAR(tool_.head->top, 120, 4);
  EXPECT_NEAR(tool_.head->width, 80, 8);
  EXPECT_EQ(shown_size(), (Size{226, 340}));

  // A big photo is reduced to 1600 on its longer side before the cut-out.
  const fs::path big = person_photo("كبيرة.png", 10);
  tool_.file->set(big.string());
  EXPECT_EQ(wait_for_load(), "✔ جاهز — لو القص محتاج تظبيط استخدم الأشرطة");
  EXPECT_EQ(tool_.cut->width(), 1200);
  EXPECT_EQ(tool_.cut->height(), 1600);
  EXPECT_NEAR(tool_.head->cx, 600, 10);
  EXPECT_NEAR(tool_.head->top, 300, 10);
}

TEST_F(PassportPage, PathsThatAreNotPhotosKeepTheCutOut) {
  testing::install_tiny_model();
  give_cut_out();
  const Image before = *tool_.cut;
  const Head head = *tool_.head;
  tool_.status.configure({{"-text", "قبل"}});

  // Typing a path that is not there yet does nothing at all.
  tool_.file->set((dir() / "ص").string());
  tool_.file->set((dir() / "صورة.jpg").string());
  pump(400);
  EXPECT_EQ(status(), "قبل");

  // A file that is not a picture ends in an error on the status line.
  const fs::path notes = dir() / "ملاحظات.jpg";
  std::ofstream(notes) << "not a picture";
  tool_.file->set(notes.string());
  const std::string failed = wait_for_load();
  EXPECT_TRUE(failed.starts_with("✖ ")) << failed;
  EXPECT_GT(failed.size(), std::string("✖ ").size());
  ASSERT_TRUE(tool_.cut);
  EXPECT_EQ(cv::norm(tool_.cut->pixels, before.pixels, cv::NORM_INF), 0);
  EXPECT_EQ(tool_.head, head);
}

TEST_F(PassportPage, APhotoDroppedOnThePageIsTheOneCutOut) {
  testing::install_tiny_model();
  ASSERT_TRUE(testing::wait_for_drops(page_));
  const fs::path notes = dir() / "ملاحظات.txt";
  std::ofstream(notes) << "not a picture";
  ASSERT_TRUE(testing::drop_on(tool_.prev, testing::file_uri(notes.string()) + "\r\n"));
  EXPECT_EQ(status(), "⚠ الملف ده مش صورة: ملاحظات.txt");
  EXPECT_EQ(tool_.file->get(), "");

  // Of two photos, the first is the one.
  const fs::path photo = person_photo("صورة شخص.png"), other = person_photo("b.png");
  ASSERT_TRUE(testing::drop_on(
      page_, testing::file_uri(photo.string()) + "\r\n" + testing::file_uri(other.string()) + "\r\n"));
  EXPECT_EQ(tool_.file->get(), photo.string());
  EXPECT_EQ(wait_for_load(), "✔ جاهز — لو القص محتاج تظبيط استخدم الأشرطة");
}

// The page's own picker with Tk's real dialog: a camera's upper-case names
// are listed, and only pictures are.
TEST_F(PassportPage, ThePickerListsCameraNamesInUpperCase) {
  const fs::path camera = dir() / "كاميرا";
  fs::create_directories(camera);
  for (const char* name : {"IMG_0001.JPG", "صورة الرحلة.HEIC", "b.png", "notes.txt"})
    std::ofstream(camera / name) << "x";
  const std::string before = tk::call({"pwd"}).str();
  tk::call({"cd", camera.string()});
  auto scripted = tk::set_dialogs(nullptr);  // Tk's own dialogs for this press

  std::vector<std::string> listed;
  tk::after(root(), 300, [&] {
    const std::string icons = tk::call({"set", "::tk::dialog::file::__tk_filedialog(icons)"}).str();
    const long long n = tk::call({icons, "index", "end"}).as_int();
    for (long long i = 0; i < n; ++i) listed.push_back(tk::call({icons, "get", i}).str());
    tk::call({tk::call({"set", "::tk::dialog::file::__tk_filedialog(cancelBtn)"}).str(), "invoke"});
  });
  std::function<bool(const tk::Widget&)> press = [&](const tk::Widget& w) {
    if (w.command_class() == "ttk::button" && w.cget("-text") == "اختار") {
      w.call({"invoke"});
      return true;
    }
    for (const tk::Widget& child : w.children())
      if (press(child)) return true;
    return false;
  };
  EXPECT_TRUE(press(page_));
  tk::set_dialogs(std::move(scripted));
  tk::call({"cd", before});

  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"IMG_0001.JPG", "b.png", "صورة الرحلة.HEIC"}));
  EXPECT_EQ(tool_.file->get(), "");  // cancelled
}

}  // namespace
}  // namespace kelvaro
