// Format conversion: the batch on real files, its report, and its page.
#include "tools/image_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "support/file_bytes.h"
#include "support/pixels.h"

namespace kelvaro {
namespace {

using testing::file_bytes;
using testing::near;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using tools::CONVERT_FORMATS;

// The three names are bound by position, so reordering CONVERT_FORMATS would point them at other
// formats, and the .jpg, .png and .webp names expected below would no longer match.
const tools::ConvertFormat& JPG = CONVERT_FORMATS[0];
const tools::ConvertFormat& PNG = CONVERT_FORMATS[1];
const tools::ConvertFormat& WEBP = CONVERT_FORMATS[2];

// Red in three vertical bands: opaque, half transparent, fully transparent
// (storing green), each 32 pixels wide so JPEG blocks stay flat.
Image three_bands() {
  Image im = Image::blank(96, 32, Mode::RGBA);
  im.pixels(cv::Rect(0, 0, 32, 32)).setTo(cv::Scalar(255, 0, 0, 255));
  im.pixels(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar(255, 0, 0, 128));
  // The hidden green is a trap: a converter that drops the alpha instead of blending with it shows
  // green here, not white.
  im.pixels(cv::Rect(64, 0, 32, 32)).setTo(cv::Scalar(0, 255, 0, 0));
  return im;
}

// Sources go in dir_ and results in out_, so noisy.jpg can be converted to noisy.jpg without
// overwriting its own source. The output folder's name has a space and Arabic letters, so the
// tests also cover such paths.
class ConvertImages : public ::testing::Test {
 protected:
  ConvertImages() : dir_(testing::make_temp_dir()), out_(dir_ / "صور محوّلة") { fs::create_directories(out_); }
  ~ConvertImages() override { fs::remove_all(dir_); }
  // The extension in the name is the only hint of format passed to save_image. The path comes back
  // as a string because convert_images takes strings.
  std::string write(const Image& im, const std::string& name) {
    imaging::save_image(im, dir_ / name);
    return (dir_ / name).string();
  }
  // The order matters: members are initialised as declared, and out_ is built from dir_.
  fs::path dir_, out_;
};

TEST_F(ConvertImages, JpegFlattensOnWhiteWhilePngAndWebpKeepTheAlpha) {
  const std::string source = write(three_bands(), "bands.png");
  EXPECT_EQ(tools::convert_images({source}, JPG, 95, out_).converted, 1);
  const Image jpg = imaging::open_image(out_ / "bands.jpg");
  // An assertion that stops the test, because reading pixels as Vec3b is only valid with three
  // channels.
  ASSERT_EQ(jpg.mode, Mode::RGB);
  EXPECT_TRUE(near(jpg.pixels.at<cv::Vec3b>(16, 16), {255, 0, 0}, 4)) << jpg.pixels.at<cv::Vec3b>(16, 16);
  // Pixels are addressed as row, column, so column 48 is the middle of the second band. Red at
  // alpha 128 over white gives 255 in red and 255 x 127/255 = 127 in green and blue; the leeway of
  // 4 is for JPEG loss.
  EXPECT_TRUE(near(jpg.pixels.at<cv::Vec3b>(16, 48), {255, 127, 127}, 4)) << jpg.pixels.at<cv::Vec3b>(16, 48);
  EXPECT_TRUE(near(jpg.pixels.at<cv::Vec3b>(16, 80), {255, 255, 255}, 4)) << jpg.pixels.at<cv::Vec3b>(16, 80);

  tools::convert_images({source}, PNG, 95, out_);
  const Image png = imaging::open_image(out_ / "bands.png");
  // The largest difference in any channel must be 0, so even the green stored under alpha 0 has to
  // survive.
  EXPECT_EQ(cv::norm(png.pixels, three_bands().pixels, cv::NORM_INF), 0);

  tools::convert_images({source}, WEBP, 95, out_);
  const Image webp = imaging::open_image(out_ / "bands.webp");
  ASSERT_EQ(webp.mode, Mode::RGBA);
  EXPECT_EQ(webp.pixels.at<cv::Vec4b>(16, 16)[3], 255);
  // Only the alpha is compared for WebP: exact at both extremes, within 2 for the half-transparent
  // band.
  EXPECT_NEAR(webp.pixels.at<cv::Vec4b>(16, 48)[3], 128, 2);
  EXPECT_EQ(webp.pixels.at<cv::Vec4b>(16, 80)[3], 0);
}

TEST_F(ConvertImages, APaletteWithATransparentEntryBecomesWhiteInJpeg) {
  // Red on the left, the transparent (blue) entry on the right.
  fs::copy_file(fs::path(KELVARO_TEST_DATA) / "palette_transparent.png", dir_ / "palette.png");
  tools::convert_images({(dir_ / "palette.png").string()}, JPG, 95, out_);
  const Image jpg = imaging::open_image(out_ / "palette.jpg");
  EXPECT_TRUE(near(jpg.pixels.at<cv::Vec3b>(4, 2), {255, 0, 0}, 12));
  // Losing the transparency would leave the entry's blue here, far outside the leeway of 12 around
  // white.
  EXPECT_TRUE(near(jpg.pixels.at<cv::Vec3b>(4, 13), {255, 255, 255}, 12));
}

TEST_F(ConvertImages, QualityReachesJpegButNotPng) {
  Image noisy = Image::blank(64, 64, Mode::RGB);
  // Noise compresses badly, so a change of quality shows clearly in the file size.
  cv::randu(noisy.pixels, cv::Scalar::all(0), cv::Scalar::all(255));
  const std::string source = write(noisy, "noisy.jpg");
  tools::convert_images({source}, JPG, 40, out_);
  // Read at once, because the next run writes to the same path.
  const std::string low = file_bytes(out_ / "noisy.jpg");
  tools::convert_images({source}, JPG, 100, out_);
  const std::string high = file_bytes(out_ / "noisy.jpg");
  EXPECT_LT(low.size(), high.size());
  EXPECT_NE(high, file_bytes(source));  // re-encoded, never copied

  tools::convert_images({source}, PNG, 40, out_);
  const std::string png40 = file_bytes(out_ / "noisy.png");
  tools::convert_images({source}, PNG, 100, out_);
  // Equal bytes at 40 and 100 show that the quality has no effect on PNG.
  EXPECT_EQ(file_bytes(out_ / "noisy.png"), png40);
}

TEST_F(ConvertImages, FailuresAreNamedAndTheRestConverted) {
  std::ofstream(dir_ / "notes.jpg") << "not a picture";
  // The bad file sits between two good ones, so a count of 2 also shows that the batch carries on
  // after a failure.
  const std::vector<std::string> files = {write(three_bands(), "one.png"), (dir_ / "notes.jpg").string(),
                                          write(three_bands(), "three.webp")};
  tools::ConvertReport report = tools::convert_images(files, JPG, 90, out_);
  EXPECT_EQ(report.converted, 2);
  // Each failure names its photo and says why.
  EXPECT_EQ(report.failed, std::vector<std::string>{"الملف ده مش صورة: notes.jpg"});
  EXPECT_TRUE(fs::exists(out_ / "one.jpg"));
  EXPECT_TRUE(fs::exists(out_ / "three.jpg"));
  EXPECT_EQ(file_bytes(dir_ / "notes.jpg"), "not a picture");

  // Writing an empty string still creates the file, giving a picture name with zero bytes.
  std::ofstream(dir_ / "more.png") << "";
  report = tools::convert_images({(dir_ / "notes.jpg").string(), (dir_ / "more.png").string()}, PNG, 90, out_);
  EXPECT_EQ(report.converted, 0);
  EXPECT_EQ(tools::convert_message(report, "/x/صور محوّلة"),
            "خلصنا ✔ اتحوّل 0 صورة في:\n/x/صور محوّلة\n\nمقدرناش نحوّل:\nالملف ده مش صورة: notes.jpg\n"
            "الملف ده مش صورة: more.png");
}

TEST_F(ConvertImages, SameNamesWithOtherExtensionsMeetAndTheLaterWins) {
  const std::vector<std::string> files = {write(Image::blank(8, 8, Mode::RGB, cv::Scalar(255, 0, 0)), "a.png"),
                                          write(Image::blank(8, 8, Mode::RGB, cv::Scalar(0, 0, 255)), "a.webp")};
  // Both conversions are counted although the second replaces the first, so the count can exceed
  // the number of files left in the folder.
  EXPECT_EQ(tools::convert_images(files, JPG, 90, out_).converted, 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
  EXPECT_TRUE(near(imaging::open_image(out_ / "a.jpg").pixels.at<cv::Vec3b>(4, 4), {0, 0, 255}, 8));
}

// ---------------------------------------------------------------- the page

class ImageConvertPage : public testing::ToolPageTest<tools::ImageConvert> {
 protected:
  void choose(const std::vector<std::string>& paths) { choose_in(*tool_.list, paths); }
  std::string text() const { return text_of(tool_.out); }
};

TEST_F(ImageConvertPage, AsksForPhotosAndRefusesAQualityThatIsNotANumber) {
  EXPECT_EQ(tool_.fmt->get(), "JPG");
  EXPECT_EQ(tool_.quality->get(), 90);
  tool_.button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>{"warning تنبيه اختار صور الأول"});

  imaging::save_image(three_bands(), dir() / "p.png");
  choose({(dir() / "p.png").string()});
  // Set through the base tk::Var, which accepts text, to put the quality variable in a state that
  // is not a number.
  static_cast<const tk::Var&>(*tool_.quality).set(std::string(""));
  // Called directly, not through the button, so that the exception reaches the test. It must come
  // before the output folder is made.
  EXPECT_THROW(tool_.run(), std::exception);
  EXPECT_FALSE(fs::exists(dir() / "صور محوّلة"));
}

TEST_F(ImageConvertPage, ConvertsAtTheTruncatedQualityReportsAndOpensTheFolder) {
  Image noisy = Image::blank(48, 48, Mode::RGB);
  cv::randu(noisy.pixels, cv::Scalar::all(0), cv::Scalar::all(255));
  imaging::save_image(noisy, dir() / "p.png");
  // A picture when chosen, and no more by the time it is converted.
  imaging::save_image(noisy, dir() / "bad.png");
  choose({(dir() / "p.png").string(), (dir() / "bad.png").string()});
  std::ofstream(dir() / "bad.png") << "x";
  // 85.5 tells truncation from rounding: the bytes compared at the end are encoded at 85, not 86.
  static_cast<const tk::Var&>(*tool_.quality).set(std::string("85.5"));
  tool_.button.call({"invoke"});
  EXPECT_TRUE(fs::is_directory(dir() / "صور محوّلة"));  // made at the press
  // The result is not shown yet; it appears once the event loop runs, which the pump passed to
  // take provides.
  EXPECT_EQ(text(), shown_lines("شغالين..."));
  const std::string folder = (dir() / "صور محوّلة").string();
  EXPECT_EQ(opener_.take([this](int ms) { pump(ms); }), folder);
  EXPECT_EQ(text(),
            shown_lines("خلصنا ✔ اتحوّل 1 صورة في:\n" + folder + "\n\nمقدرناش نحوّل:\nالملف ده مش صورة: bad.png"));
  imaging::JpegOptions q85;
  q85.quality = 85;
  EXPECT_EQ(file_bytes(dir() / "صور محوّلة" / "p.jpg"), imaging::encode_jpeg(imaging::open_image(dir() / "p.png"), q85));
}

// A file picked in the dialog is looked at as a dropped one is: what is no
// picture, or is not there, is named at once and not listed.
TEST_F(ImageConvertPage, PickedFilesThatAreNoPicturesAreRefusedAtOnce) {
  imaging::save_image(three_bands(), dir() / "p.png");
  std::ofstream(dir() / "notes.jpg") << "not a picture";
  // The scripted dialogs use their answers in order: first the picked paths, one per line, then
  // the reply to the warning box.
  dialogs_->answers.push_back((dir() / "p.png").string() + "\n" + (dir() / "notes.jpg").string() + "\n" +
                              (dir() / "gone.png").string());
  dialogs_->answers.push_back(std::nullopt);  // the note's box
  tool_.list->add_button.call({"invoke"});
  EXPECT_EQ(tool_.list->files, std::vector<std::string>{(dir() / "p.png").string()});
  // The unreadable file and the missing one share a single box.
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"open many", "warning تنبيه الملفات دي مش صور: notes.jpg، gone.png"}));
}

}  // namespace
}  // namespace kelvaro
