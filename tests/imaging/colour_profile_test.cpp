#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/colour_profile.h"
#include "imaging/decode.h"
#include "imaging/image.h"
#include "support/colour_photos.h"
#include "support/temp_home.h"

namespace kelvaro::imaging {
namespace {

namespace fs = std::filesystem;
using testing::delta_e;

// Patches of 16 x 16 pixels (whole JPEG blocks, so compression leaves them flat).
Image patches(const std::vector<cv::Vec3b>& colours) {
  Image image = Image::blank(16 * static_cast<int>(colours.size()), 16, Mode::RGB);
  for (size_t i = 0; i < colours.size(); ++i) {
    image.pixels(cv::Rect(16 * static_cast<int>(i), 0, 16, 16)).setTo(cv::Scalar(colours[i][0], colours[i][1], colours[i][2]));
  }
  return image;
}

cv::Vec3b centre(const Image& image, size_t patch) {
  return image.pixels.at<cv::Vec3b>(8, 16 * static_cast<int>(patch) + 8);
}

class ColourProfileTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = home_.root() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  testing::TempHome home_;
};

// Display P3 colours whose sRGB values are worked out by hand (P3 to XYZ to
// sRGB through the primaries' matrices; both whites D65), stored in a JPEG
// and in a PNG with a P3 profile, come back as those sRGB values.
TEST_F(ColourProfileTest, DisplayP3PhotosOpenInTheirSrgbColours) {
  const std::vector<cv::Vec3b> p3 = {{200, 100, 50}, {90, 160, 120}, {60, 80, 220}, {128, 128, 128}};
  const std::vector<cv::Vec3b> srgb = {{215, 93, 31}, {61, 162, 117}, {54, 81, 228}, {128, 128, 128}};
  const Image picture = patches(p3);
  const std::string icc = testing::display_p3_icc();
  for (const auto& [name, bytes] : {std::pair{"p3.jpg", testing::jpeg_with_profile(picture, icc)},
                                    std::pair{"p3.png", testing::png_with_profile(picture, icc)}}) {
    SCOPED_TRACE(name);
    const Image opened = open_image(write(name, bytes));
    ASSERT_EQ(opened.mode, Mode::RGB);
    EXPECT_TRUE(opened.meta.icc.empty()) << "converted pixels carry no profile";
    for (size_t i = 0; i < p3.size(); ++i) {
      const cv::Vec3b got = centre(opened, i);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], srgb[i][c], 2) << "patch " << i << " channel " << c;
    }
  }
}

// Adobe RGB too, against Little CMS's own conversion of the same numbers.
TEST_F(ColourProfileTest, AdobeRgbPhotoMatchesAReferenceConversion) {
  const Image picture = patches({{120, 190, 90}, {220, 60, 60}, {70, 160, 170}, {250, 240, 200}});
  const std::string icc = testing::adobe_rgb_icc();
  const Image reference = testing::reference_srgb(picture, icc);
  const Image opened = open_image(write("adobe.jpg", testing::jpeg_with_profile(picture, icc)));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_LT(delta_e(centre(opened, i), centre(reference, i)), 2.0) << "patch " << i;
  }
  // Read as sRGB, the green and the red would be visibly off: the test sees a conversion.
  EXPECT_GT(delta_e(centre(picture, 0), centre(reference, 0)), 5.0);
  EXPECT_GT(delta_e(centre(picture, 1), centre(reference, 1)), 5.0);
}

// sRGB pictures, with or without the profile, keep their numbers exactly.
TEST_F(ColourProfileTest, SrgbAndUnprofiledPhotosKeepTheirPixels) {
  const Image picture = patches({{200, 100, 50}, {3, 250, 7}});
  const std::string srgb = testing::srgb_icc();
  EXPECT_TRUE(is_srgb_profile(srgb));
  EXPECT_FALSE(is_srgb_profile(testing::display_p3_icc()));
  EXPECT_FALSE(is_srgb_profile("not a profile"));
  const Image stored = open_image(write("plain.png", testing::png_with_profile(picture, srgb)));
  EXPECT_EQ(cv::norm(stored.pixels, picture.pixels, cv::NORM_INF), 0);
  const Image bare = open_image(write("bare.jpg", testing::jpeg_with_profile(picture, "")));
  const Image tagged = open_image(write("tagged.jpg", testing::jpeg_with_profile(picture, srgb)));
  EXPECT_EQ(cv::norm(bare.pixels, tagged.pixels, cv::NORM_INF), 0);
}

// A grey JPEG with a linear grey profile stays grey, its values put on sRGB's curve.
TEST_F(ColourProfileTest, GreyPhotoWithAProfileStaysGreyOnTheSrgbCurve) {
  Image grey = Image::blank(32, 16, Mode::L, cv::Scalar(50));
  grey.pixels(cv::Rect(16, 0, 16, 16)).setTo(cv::Scalar(128));
  const Image opened = open_image(write("grey.jpg", testing::jpeg_with_profile(grey, testing::linear_grey_icc())));
  ASSERT_EQ(opened.mode, Mode::L);
  EXPECT_NEAR(opened.pixels.at<uint8_t>(8, 8), 122, 2);    // 1.055 (50/255)^(1/2.4) - 0.055
  EXPECT_NEAR(opened.pixels.at<uint8_t>(8, 24), 188, 2);
}

}  // namespace
}  // namespace kelvaro::imaging
