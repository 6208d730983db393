// The colour extractor: median cut and the order of the colours, the texts
// of the swatches, the palette saved as a picture and as palette files read
// back, and the page driven under X.
#include "tools/colour_extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "support/clipboard_lock.h"
#include "support/file_bytes.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "ui/take_photos.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using tools::PaletteColour;

// Stripes of colours, each as many columns wide as given, 20 rows high.
Image stripes(const std::vector<std::pair<cv::Vec3b, int>>& parts) {
  int width = 0;
  for (const auto& part : parts) width += part.second;
  Image im = Image::blank(width, 20, Mode::RGB);
  int x = 0;
  for (const auto& [colour, columns] : parts) {
    im.pixels(cv::Rect(x, 0, columns, 20)).setTo(cv::Scalar(colour[0], colour[1], colour[2]));
    x += columns;
  }
  return im;
}

std::vector<std::string> codes(const std::vector<PaletteColour>& colours) {
  std::vector<std::string> out;
  for (const PaletteColour& c : colours) out.push_back(tools::hex_code(c.rgb));
  return out;
}

TEST(ExtractColours, TwoColoursAskedEightGiveTwoByUse) {
  const std::vector<PaletteColour> colours =
      tools::extract_colours(stripes({{{26, 43, 60}, 30}, {{250, 240, 10}, 90}}), 8);
  ASSERT_EQ(codes(colours), (std::vector<std::string>{"#FAF00A", "#1A2B3C"}));
  EXPECT_EQ(colours[0].share, 0.75);
  EXPECT_EQ(tools::share_percent(colours[0].share) + tools::share_percent(colours[1].share), 100);
}

// Equal counts: the higher palette index first, whichever colour that is.
TEST(ExtractColours, EqualCountsPutTheHigherPaletteIndexFirst) {
  for (const auto& pair : {std::pair<cv::Vec3b, cv::Vec3b>{{255, 0, 0}, {0, 0, 255}},
                           std::pair<cv::Vec3b, cv::Vec3b>{{0, 0, 255}, {255, 0, 0}},
                           std::pair<cv::Vec3b, cv::Vec3b>{{10, 200, 10}, {10, 20, 10}}}) {
    const Image im = stripes({{pair.first, 50}, {pair.second, 50}});
    cv::Mat indices;
    const std::vector<cv::Vec3b> palette = tools::median_cut(im.pixels, 4, indices);
    ASSERT_EQ(palette.size(), 2u);
    const std::vector<PaletteColour> colours = tools::extract_colours(im, 4);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0].rgb, palette[1]);
    EXPECT_EQ(colours[1].rgb, palette[0]);
    EXPECT_EQ(colours[0].share, 0.5);
  }
}

// A photo: at most n colours, every pixel of the 200 × 200 copy counted once,
// listed from the most used down.
TEST(ExtractColours, APhotoGivesAtMostNColoursOfTheReducedCopy) {
  Image im = Image::blank(900, 600, Mode::RGB);
  cv::RNG rng(3);
  rng.fill(im.pixels, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(im.pixels, im.pixels, cv::Size(0, 0), 9);
  for (int n : {3, 8, 16}) {
    SCOPED_TRACE(n);
    const std::vector<PaletteColour> colours = tools::extract_colours(im, n);
    ASSERT_FALSE(colours.empty());
    EXPECT_LE(static_cast<int>(colours.size()), n);
    double total = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
      const double pixels = colours[i].share * 200 * 133;  // 900 × 600 fits 200 × 200 as 200 × 133
      EXPECT_NEAR(pixels, std::round(pixels), 1e-6);
      if (i > 0) {
        EXPECT_LE(colours[i].share, colours[i - 1].share);
      }
      total += colours[i].share;
    }
    EXPECT_NEAR(total, 1.0, 1e-9);
  }
  EXPECT_THROW(tools::extract_colours(im, 0), imaging::ImageError);
  EXPECT_THROW(tools::extract_colours(im, 257), imaging::ImageError);
}

TEST(SwatchTexts, CodeTextColourAndShare) {
  EXPECT_EQ(tools::hex_code({26, 43, 60}), "#1A2B3C");
  EXPECT_STREQ(tools::text_colour({255, 255, 0}), "black");
  EXPECT_STREQ(tools::text_colour({127, 127, 127}), "black");  // 381
  EXPECT_STREQ(tools::text_colour({126, 127, 127}), "white");  // 380
  struct Case {
    double share;
    int percent;
  };
  // Halves go to the even neighbour.
  for (const Case c : {Case{0.125, 12}, Case{0.375, 38}, Case{0.625, 62}, Case{0.025, 2}, Case{0.4199, 42}}) {
    EXPECT_EQ(tools::share_percent(c.share), c.percent) << c.share;
  }
  EXPECT_EQ(tools::swatch_text({{255, 255, 255}, 0.42}), "#FFFFFF    RGB(255, 255, 255)    42%");
}

const std::vector<PaletteColour> FIVE = {{{26, 43, 60}, 0.4},   {{255, 255, 0}, 0.25}, {{0, 0, 0}, 0.15},
                                         {{200, 16, 46}, 0.125}, {{255, 255, 255}, 0.075}};

// Bar i covers columns 160i to 160i + 160 and rows 0 to 170; the next bar
// overdraws the shared column; below the bars the picture is white but for
// the codes, each written from (160i + 30, 185).
TEST(PalettePicture, FiveColoursMakeAnEightHundredWideStripOfBars) {
  const Image picture = tools::palette_picture(FIVE);
  ASSERT_EQ(picture.width(), 800);
  ASSERT_EQ(picture.height(), 220);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const cv::Vec3b want = FIVE[static_cast<size_t>(i)].rgb;
    for (cv::Point p : {cv::Point(160 * i, 0), cv::Point(160 * i + 159, 170), cv::Point(160 * i + 80, 85)})
      EXPECT_EQ(picture.pixels.at<cv::Vec3b>(p), want) << p;
    if (i < 4) {
      EXPECT_EQ(picture.pixels.at<cv::Vec3b>(0, 160 * i + 160), FIVE[static_cast<size_t>(i) + 1].rgb);
    }
    EXPECT_EQ(picture.pixels.at<cv::Vec3b>(171, 160 * i + 80), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(picture.pixels.at<cv::Vec3b>(219, 160 * i + 5), cv::Vec3b(255, 255, 255));
    // The code in black: its ink starts at (160i + 30, 185) and stays under its bar.
    cv::Mat grey, ink;
    cv::cvtColor(picture.pixels(cv::Rect(160 * i, 171, 160, 49)), grey, cv::COLOR_RGB2GRAY);
    cv::findNonZero(grey < 128, ink);
    ASSERT_FALSE(ink.empty());
    const cv::Rect box = cv::boundingRect(ink);
    EXPECT_NEAR(box.x, 30, 2);
    EXPECT_NEAR(box.y + 171, 185, 4);
    EXPECT_LT(box.x + box.width, 160);
    EXPECT_GT(box.width, 40);  // seven characters
  }
  // Different codes, different ink.
  auto ink_of = [&](int i) {
    cv::Mat grey;
    cv::cvtColor(picture.pixels(cv::Rect(160 * i, 171, 160, 49)), grey, cv::COLOR_RGB2GRAY);
    return cv::Mat(grey < 128);
  };
  EXPECT_GT(cv::countNonZero(ink_of(0) != ink_of(1)), 20);
}

class SavePalette : public testing::TempHomeTest {};

// Each format, written by the name's extension, reads back to the same
// colours in the same order.
TEST_F(SavePalette, EachFormatReadsBackToTheSameColours) {
  const std::vector<std::string> want = codes(FIVE);

  tools::save_palette(FIVE, root() / "logo.GPL");
  const std::string gpl = testing::file_bytes(root() / "logo.GPL");
  EXPECT_EQ(gpl.rfind("GIMP Palette\nName: logo\n", 0), 0u) << gpl;
  // A colour line starts with its three numbers; the head and comments do not.
  std::vector<std::string> from_gpl;
  std::istringstream lines(gpl);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    int r = 0, g = 0, b = 0;
    if (words >> r >> g >> b) {
      from_gpl.push_back(
          tools::hex_code(cv::Vec3b(static_cast<uchar>(r), static_cast<uchar>(g), static_cast<uchar>(b))));
    }
  }
  EXPECT_EQ(from_gpl, want);

  tools::save_palette(FIVE, root() / "logo.css");
  const std::string css = testing::file_bytes(root() / "logo.css");
  // Each custom property "--name: #RRGGBB;" in order.
  std::vector<std::string> from_css;
  for (size_t at = css.find("--"); at != std::string::npos; at = css.find("--", at + 2)) {
    const size_t value = css.find_first_not_of(" \t", css.find(':', at) + 1);
    const size_t end = css.find(';', value);
    if (value == std::string::npos || end == std::string::npos || css[value] != '#') continue;
    const std::string code = css.substr(value, css.find_last_not_of(" \t", end - 1) + 1 - value);
    if (code.size() == 7) from_css.push_back(code);
  }
  EXPECT_EQ(from_css, want);
  EXPECT_EQ(css.rfind(":root {", 0), 0u);

  tools::save_palette(FIVE, root() / "logo.json");
  const nlohmann::json json = nlohmann::json::parse(testing::file_bytes(root() / "logo.json"));
  ASSERT_EQ(json.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(json[i]["hex"], want[i]);
    EXPECT_EQ(json[i]["rgb"], nlohmann::json({FIVE[i].rgb[0], FIVE[i].rgb[1], FIVE[i].rgb[2]}));
    EXPECT_EQ(json[i]["share"].get<double>(), FIVE[i].share);
  }

  tools::save_palette(FIVE, root() / "logo.png");
  const Image png = imaging::open_image(root() / "logo.png");
  EXPECT_EQ(cv::norm(png.pixels, tools::palette_picture(FIVE).pixels, cv::NORM_INF), 0);
}

// ---------------------------------------------------------------- the page

class ColourPage : public testing::ToolPageTest<tools::ColorExtractor> {
 protected:
  std::string picture(const std::string& name, const Image& im) {
    const fs::path path = dir() / name;
    imaging::save_image(im, path);
    return path.string();
  }
  void open(const std::string& path) {
    dialogs_->answers.push_back(path);
    tool_.open_button.call({"invoke"});
  }
  std::vector<tk::Widget> swatches() { return tool_.swatches.children(); }
};

TEST_F(ColourPage, OpeningAPictureListsItsColoursAsSwatches) {
  open(picture("logo.png", stripes({{{26, 43, 60}, 30}, {{250, 240, 10}, 90}})));
  EXPECT_FALSE(tool_.preview.cget("-image").empty());
  const std::vector<tk::Widget> shown = swatches();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(label_text(shown[0]), "#FAF00A    RGB(250, 240, 10)    75%");
  EXPECT_EQ(label_text(shown[1]), "#1A2B3C    RGB(26, 43, 60)    25%");
  EXPECT_EQ(shown[1].cget("-cursor"), "hand2");
  EXPECT_EQ(tk::call({"winfo", "rgb", shown[1].path(), shown[1].cget("-bg")}).str(),
            tk::call({"winfo", "rgb", ".", "#1A2B3C"}).str());  // a dark colour the theme leaves alone
  // Black text on the light yellow, as chosen, not the theme's light text.
  EXPECT_EQ(tk::call({"winfo", "rgb", shown[0].path(), shown[0].cget("-fg")}).str(),
            tk::call({"winfo", "rgb", ".", "#000000"}).str());
}

TEST_F(ColourPage, AClickCopiesTheCode) {
  const testing::ClipboardLock clipboard;
  open(picture("logo.png", stripes({{{26, 43, 60}, 30}, {{250, 240, 10}, 90}})));
  const tk::Widget second = swatches().at(1);
  // Mapped, so the click reaches it; on a busy machine that can take a while.
  ASSERT_TRUE(wait_until([&] { return second.winfo_int("ismapped") == 1; }));
  tk::call({"event", "generate", second.path(), "<Button-1>"});
  ASSERT_TRUE(wait_until([&] { return label_text(tool_.status).find("#1A2B3C") != std::string::npos; }));
  EXPECT_EQ(tk::clipboard_get(root()), "#1A2B3C");
  EXPECT_EQ(label_text(tool_.status), "اتنسخ #1A2B3C ✔");
}

// A picture dropped, pasted or given on the command line opens as if chosen.
TEST_F(ColourPage, APictureGivenAsADropIsOpened) {
  const std::string path = picture("logo.png", stripes({{{26, 43, 60}, 30}, {{250, 240, 10}, 90}}));
  ASSERT_TRUE(ui::give_photos(tool_.status, {path}));
  for (int i = 0; i < 100 && swatches().empty(); ++i) pump(20);
  EXPECT_EQ(swatches().size(), 2u);
}

// The arrows re-extract from the same picture; a typed count waits for them.
TEST_F(ColourPage, TheSpinBoxArrowsExtractAgain) {
  Image im = Image::blank(120, 20, Mode::RGB);
  for (int x = 0; x < 120; ++x) im.pixels.col(x).setTo(cv::Scalar(x * 2, 255 - x * 2, 100));
  open(picture("ramp.png", im));
  EXPECT_EQ(swatches().size(), 8u);
  tool_.n->set(3);
  EXPECT_EQ(swatches().size(), 8u);
  tk::call({"event", "generate", tool_.spin.path(), "<<Increment>>"});
  pump(20);
  EXPECT_EQ(tool_.n->get(), 4);
  EXPECT_EQ(swatches().size(), 4u);
}

// Not a picture: a short message, and the page keeps what it had.
TEST_F(ColourPage, AFileThatIsNoPictureIsSaidAndChangesNothing) {
  open(picture("logo.png", stripes({{{26, 43, 60}, 30}, {{250, 240, 10}, 90}})));
  std::ofstream(dir() / "notes.png") << "no picture here";
  open((dir() / "notes.png").string());
  EXPECT_EQ(label_text(tool_.status).rfind("✖ ", 0), 0u);
  EXPECT_EQ(swatches().size(), 2u);
  EXPECT_EQ(tool_.colors.size(), 2u);
}

TEST_F(ColourPage, SavingWritesTheTypeChosenAndShowsIt) {
  tool_.save_button.call({"invoke"});  // no colours: no dialog
  EXPECT_TRUE(dialogs_->asked.empty());
  open(picture("logo.png", stripes({{{26, 43, 60}, 30}, {{250, 240, 10}, 90}})));
  dialogs_->answers.push_back(std::nullopt);
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(dialogs_->last_save.default_extension, ".png");
  EXPECT_EQ(dialogs_->last_save.types.front().patterns, "*.png");

  for (const char* name : {"bars.png", "palette.gpl"}) {
    const fs::path path = dir() / name;
    dialogs_->answers.push_back(path.string());
    tool_.save_button.call({"invoke"});
    EXPECT_TRUE(fs::exists(path)) << name;
    EXPECT_EQ(shown(), path.string());
  }
  EXPECT_EQ(imaging::open_image(dir() / "bars.png").width(), 320);
}

}  // namespace
}  // namespace kelvaro
