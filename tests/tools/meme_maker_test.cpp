// The meme maker: where captions land in both looks, the working size, and
// its page driven under X (previews, the shaped caption labels, message boxes
// for a picture that cannot be opened or a meme that cannot be written).
#include "tools/meme_maker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "support/pixels.h"
#include "support/tool_page.h"
#include "text/image_text.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using tools::MemeSettings;

const cv::Vec3b GREY(0x64, 0x74, 0x8b);  // the placeholder

// The rows where any pixel differs from the placeholder grey.
std::vector<int> changed_rows(const Image& im) {
  std::vector<int> rows;
  for (int y = 0; y < im.height(); ++y) {
    for (int x = 0; x < im.width(); ++x) {
      if (im.pixels.at<cv::Vec3b>(y, x) != GREY) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

int count_colour(const cv::Mat& pixels, cv::Scalar low, cv::Scalar high) {
  cv::Mat mask;
  cv::inRange(pixels, low, high, mask);
  return cv::countNonZero(mask);
}

TEST(MemeRender, OverlayCaptionsSitAtTheTopAndEndAboveTheBottom) {
  // On the placeholder at the default size: a 97-pixel font, lines 121
  // apart, a single lower line's box from 943 to 1064.
  EXPECT_EQ(tools::meme_font_size(1080, 9), 97);
  const Image meme = tools::render_meme(tools::meme_placeholder(), MemeSettings{"فوق", "تحت", 9, false});
  ASSERT_EQ(meme.width(), 1080);
  ASSERT_EQ(meme.height(), 1080);
  // Two blocks of drawn rows with untouched picture between them.
  std::vector<std::pair<int, int>> blocks;
  for (int y : changed_rows(meme)) {
    if (!blocks.empty() && blocks.back().second == y - 1) {
      blocks.back().second = y;
    } else {
      blocks.push_back({y, y});
    }
  }
  ASSERT_EQ(blocks.size(), 2u);
  // The upper caption's outline starts just under the top margin (its
  // ascender line at 12, the outline 8 pixels wide)...
  EXPECT_GE(blocks[0].first, 12 - 8);
  EXPECT_LT(blocks[0].first, 12 + 40);
  // ...and the lower one's ascender line is at 943.
  EXPECT_GE(blocks[1].first, 943 - 8);
  EXPECT_LT(blocks[1].first, 943 + 40);
  EXPECT_GT(blocks[1].first - blocks[0].second, 500);
  // White letters with black outlines.
  EXPECT_GT(count_colour(meme.pixels, cv::Scalar::all(240), cv::Scalar::all(255)), 2000);
  EXPECT_GT(count_colour(meme.pixels, cv::Scalar::all(0), cv::Scalar::all(15)), 2000);
}

TEST(MemeRender, BandsAreAddedOnlyForCaptionsThatHaveText) {
  const Image picture = tools::meme_placeholder();
  const int line = 97 * 5 / 4;  // 121
  struct Case {
    const char* top;
    const char* bottom;
    int upper_band, lower_band;
  };
  for (const Case& c : {Case{"", "  ", 0, 0}, Case{"", "تحت", 0, line + 30}, Case{"فوق", "", line + 30, 0},
                        Case{"فوق", "تحت", line + 30, line + 30}}) {
    SCOPED_TRACE(std::string(c.top) + "|" + c.bottom);
    const Image meme = tools::render_meme(picture, MemeSettings{c.top, c.bottom, 9, true});
    ASSERT_EQ(meme.width(), 1080);
    ASSERT_EQ(meme.height(), c.upper_band + 1080 + c.lower_band);
    // The picture itself is pasted untouched between the bands.
    cv::Mat diff;
    cv::absdiff(meme.pixels(cv::Rect(0, c.upper_band, 1080, 1080)), picture.pixels, diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
    // Black text on each band.
    if (c.upper_band) {
      EXPECT_GT(count_colour(meme.pixels(cv::Rect(0, 0, 1080, c.upper_band)), cv::Scalar::all(0),
                             cv::Scalar::all(40)),
                500);
    }
    if (c.lower_band) {
      EXPECT_GT(count_colour(meme.pixels(cv::Rect(0, c.upper_band + 1080, 1080, c.lower_band)),
                             cv::Scalar::all(0), cv::Scalar::all(40)),
                500);
    }
  }
}

TEST(MemeRender, SizesAndWrapping) {
  // Percent of the width, at least 18 pixels.
  EXPECT_EQ(tools::meme_font_size(1400, 16), 224);
  EXPECT_EQ(tools::meme_font_size(150, 4), 18);
  // A size typed far past the spin box's range is held, not overflowed.
  EXPECT_EQ(tools::meme_font_size(1400, 2147483647), tools::MEME_LARGEST_FONT);
  // A caption of several lines makes its band as many lines high, each
  // line within the wrap width.
  const std::string caption = "كلام طويل جدا جدا جدا لازم يتقسم على كذا سطر";
  const text::ImageFont font = text::font(97, true);
  const std::vector<std::string> lines = text::wrap(caption, font, 0.92 * 1080);
  ASSERT_GE(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_LE(text::text_width(line, font), 0.92 * 1080);
  const Image band = tools::render_meme(tools::meme_placeholder(), MemeSettings{caption, "", 9, true});
  EXPECT_EQ(band.height(), 1080 + static_cast<int>(lines.size()) * 121 + 30);
  // A word wider than the wrap width is broken inside: nothing is cut off
  // at either edge, and the rest of it is on the second line.
  const Image wide = tools::render_meme(tools::meme_placeholder(),
                                        MemeSettings{"سسسسسسسسسسسسسسسسسسسسسسسسسسسسسسسسسس", "", 9, false});
  const cv::Mat left = wide.pixels(cv::Rect(0, 0, 1, 300)), right = wide.pixels(cv::Rect(1079, 0, 1, 300));
  EXPECT_EQ(count_colour(left, cv::Scalar::all(240), cv::Scalar::all(255)), 0);
  EXPECT_EQ(count_colour(right, cv::Scalar::all(240), cv::Scalar::all(255)), 0);
  EXPECT_GT(count_colour(wide.pixels(cv::Rect(0, 12 + 121, 1080, 121)), cv::Scalar::all(240), cv::Scalar::all(255)),
            500);
}

TEST(MemeRender, PhotosAreWorkedAtMost1400PixelsASide) {
  const fs::path dir = fs::temp_directory_path() / ("kelvaro-meme-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    int w, h, want_w, want_h;
  };
  for (const Case& c : {Case{"big.jpg", 4000, 3000, 1400, 1050}, Case{"tall.png", 900, 2100, 600, 1400},
                        Case{"small.png", 800, 600, 800, 600}}) {
    Image photo = Image::blank(c.w, c.h, imaging::Mode::RGBA, cv::Scalar(200, 30, 30, 128));
    const fs::path path = dir / c.name;
    imaging::save_image(photo, path, 90);
    const Image picture = tools::meme_picture(path);
    EXPECT_EQ(picture.width(), c.want_w) << c.name;
    EXPECT_EQ(picture.height(), c.want_h) << c.name;
    EXPECT_EQ(picture.mode, imaging::Mode::RGB) << c.name;
  }
  std::ofstream(dir / "broken.jpg") << "not a picture";
  EXPECT_THROW(tools::meme_picture(dir / "broken.jpg"), imaging::ImageError);
  EXPECT_THROW(tools::meme_picture(dir / "missing.jpg"), imaging::ImageError);
  fs::remove_all(dir);
}

// The captions drawn on their own layer while the picture decodes must come
// out as drawn on the picture: a layer off by a line, of the wrong size or
// laid with the wrong alpha shows. A photo turned by EXIF (its header size is
// the other way round) and the band look are drawn on directly, exactly.
TEST(MemeRender, AMemeOfAFileIsTheMemeOfItsPicture) {
  const fs::path dir = fs::temp_directory_path() / ("kelvaro-meme-file-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Image photo = testing::noise_picture(1800, 1200);
  cv::GaussianBlur(photo.pixels, photo.pixels, cv::Size(0, 0), 3);
  const fs::path wide = dir / "wide.jpg", turned = dir / "turned.jpg";
  imaging::save_image(photo, wide, 90);
  imaging::save_image(photo, turned, 90);
  {
    auto file = Exiv2::ImageFactory::open(turned.string());
    file->readMetadata();
    file->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
    file->writeMetadata();
  }
  MemeSettings settings;
  settings.top = "لما تقول هنام بدري عشان عندك شغل الصبح بدري";
  settings.bottom = "والساعة بقت 4 الفجر وانت لسه بتتفرج على فيديوهات";
  for (const fs::path& path : {wide, turned}) {
    for (bool band : {false, true}) {
      SCOPED_TRACE(path.filename().string() + (band ? " band" : " outline"));
      settings.band = band;
      const Image direct = tools::render_meme(tools::meme_picture(path), settings);
      const Image quick = tools::meme_of_file(path, settings);
      ASSERT_EQ(quick.mode, imaging::Mode::RGB);
      ASSERT_EQ(quick.pixels.size(), direct.pixels.size());
      const bool exact = band || path == turned;
      EXPECT_LE(testing::max_difference(quick.pixels, direct.pixels), exact ? 0 : 1);
    }
  }
  EXPECT_THROW(tools::meme_of_file(dir / "missing.jpg", settings), imaging::ImageError);
  fs::remove_all(dir);
}

class MemePage : public testing::ToolPageTest<tools::MemeMaker> {
 protected:
  // The preview's picture size, or 0 x 0 while it shows nothing.
  imaging::Size shown() {
    const std::string name = tool_.prev.cget("-image");
    if (name.empty()) return {};
    return {static_cast<int>(tk::call({"image", "width", name}).as_int()),
            static_cast<int>(tk::call({"image", "height", name}).as_int())};
  }
  fs::path broken() {
    const fs::path path = dir() / "مكسورة.jpg";
    std::ofstream(path) << "not a picture";
    return path;
  }
};

TEST_F(MemePage, EveryChangeDrawsAPreviewAMomentLater) {
  pump(400);
  EXPECT_EQ(shown(), imaging::Size{}) << "nothing is drawn while the page is built";
  tool_.top->set("أول");
  pump(100);
  EXPECT_EQ(shown(), imaging::Size{}) << "not before the delay";
  pump(400);
  EXPECT_EQ(shown(), (imaging::Size{400, 400}));
  // The band look grows the picture, and the preview follows.
  tool_.band->set(true);
  pump(500);
  const Image meme = tool_.render();
  EXPECT_GT(meme.height(), 1080);
  EXPECT_EQ(shown(), imaging::fit_within({meme.width(), meme.height()}, {400, 440}));
  // A timer that fires after the page is gone does nothing.
  tool_.top->set("تاني");
  page_.destroy();
  pump(400);
}

TEST_F(MemePage, UnderEachCaptionItsTextReadsShaped) {
  tool_.top->set("ميم جديد 2");
  pump(50);
  for (const auto& [reads, caption] : {std::pair{tool_.top_reads, "ميم جديد 2"},
                                       std::pair{tool_.bottom_reads, tools::MEME_BOTTOM}}) {
    EXPECT_EQ(reads.cget("-text"), caption);
    // What Tk draws: joined letters in visual order, where the entry shows them apart.
    EXPECT_EQ(tk::call({reads.path(), "cget", "-text"}).str(), shown_lines(caption));
    EXPECT_NE(shown_lines(caption), caption);
  }
}

TEST_F(MemePage, APictureThatCannotBeOpenedIsSaidInAMessageBox) {
  tool_.preview();
  ASSERT_EQ(shown(), (imaging::Size{400, 400}));
  dialogs_->answers.push_back(std::nullopt);
  tool_.file->set(broken().string());
  pump(500);
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked.back(), "warning تنبيه الملف ده مش صورة: مكسورة.jpg");
  EXPECT_EQ(shown(), (imaging::Size{400, 400})) << "the old preview stays";
  // Typing a caption previews again but does not repeat the same box.
  tool_.top->set("تاني");
  pump(500);
  EXPECT_EQ(dialogs_->asked.size(), 1u);
  // Saving or copying says it again, and writes nothing.
  dialogs_->answers.push_back((dir() / "ميم.jpg").string());
  dialogs_->answers.push_back(std::nullopt);
  tool_.save();
  dialogs_->answers.push_back(std::nullopt);
  tool_.copy();
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"warning تنبيه الملف ده مش صورة: مكسورة.jpg", "save",
                                                       "warning تنبيه الملف ده مش صورة: مكسورة.jpg",
                                                       "warning تنبيه الملف ده مش صورة: مكسورة.jpg"}));
  EXPECT_FALSE(fs::exists(dir() / "ميم.jpg"));
  EXPECT_FALSE(opener_.any());
}

TEST_F(MemePage, APicturePathThatNamesNoFileIsSaidAndNothingIsSaved) {
  const fs::path missing = dir() / "مش هنا.jpg";
  tool_.file->set(missing.string());
  pump(400);
  EXPECT_TRUE(dialogs_->asked.empty()) << "a path being typed is not interrupted by a box";
  // Saving or copying says the file is not there; no grey stand-in is
  // written or copied.
  dialogs_->answers.push_back((dir() / "ميم.jpg").string());
  dialogs_->answers.push_back(std::nullopt);
  tool_.save();
  dialogs_->answers.push_back(std::nullopt);
  tool_.copy();
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"save", "warning تنبيه الملف مش موجود: مش هنا.jpg",
                                                       "warning تنبيه الملف مش موجود: مش هنا.jpg"}));
  EXPECT_FALSE(fs::exists(dir() / "ميم.jpg"));
  EXPECT_FALSE(opener_.any());
  // With no path at all the stand-in is what the page works on.
  tool_.file->set("");
  dialogs_->answers.push_back((dir() / "ميم.jpg").string());
  tool_.save();
  EXPECT_TRUE(fs::exists(dir() / "ميم.jpg"));
}

TEST_F(MemePage, SavingWritesTheFormatOfTheNameAndSaysWhenItCannot) {
  const fs::path photo = dir() / "صورة.png";
  imaging::save_image(Image::blank(600, 400, imaging::Mode::RGB, cv::Scalar(10, 120, 200)), photo);
  tool_.file->set(photo.string());
  pump(400);
  struct Case {
    std::string answer;
    fs::path written;
  };
  for (const Case& c : {Case{(dir() / "ميم.png").string(), dir() / "ميم.png"},
                        Case{(dir() / "ميم").string(), dir() / "ميم.jpg"}}) {
    dialogs_->answers.push_back(c.answer);
    tool_.save();
    const Image saved = imaging::open_image(c.written);
    EXPECT_EQ(saved.width(), 600);
    EXPECT_EQ(saved.height(), 400);
    EXPECT_EQ(fs::path(opened()), c.written);
  }
  EXPECT_EQ(imaging::read_picture_file(dir() / "ميم.png").substr(1, 3), "PNG");
  // The dialog pointed at the photo itself: the photo stays as it was.
  const std::string before = imaging::read_picture_file(photo);
  dialogs_->answers.push_back(photo.string());
  tool_.save();
  EXPECT_EQ(imaging::read_picture_file(photo), before);
  opened();
  // A folder that does not exist: a message box, nothing opened.
  const std::size_t asked = dialogs_->asked.size();
  dialogs_->answers.push_back((dir() / "مفيش" / "ميم.jpg").string());
  dialogs_->answers.push_back(std::nullopt);
  tool_.save();
  ASSERT_EQ(dialogs_->asked.size(), asked + 2);
  EXPECT_TRUE(dialogs_->asked.back().starts_with("warning تنبيه مقدرناش نكتب الملف: ميم.jpg"))
      << dialogs_->asked.back();
  EXPECT_FALSE(opener_.any());
  // A cancelled dialog does nothing.
  dialogs_->answers.push_back(std::nullopt);
  tool_.save();
  EXPECT_FALSE(opener_.any());
}

}  // namespace
}  // namespace kelvaro
