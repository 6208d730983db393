// Photos in wide-gamut colour (Display P3 from phones, Adobe RGB from
// cameras) keep their look through every tool that writes a picture: each
// output, read as the sRGB it now is, is within ΔE 2 of a colour-managed
// viewer's rendering of the source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/outputs.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "jobs/collage.h"
#include "jobs/compress_to_size.h"
#include "jobs/exif_remover.h"
#include "jobs/image_convert.h"
#include "jobs/social_sizes.h"
#include "support/colour_photos.h"
#include "support/temp_home.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

// Four flat quadrants of 128 x 128 pixels.
const std::vector<cv::Vec3b> QUADRANTS = {{200, 100, 50}, {90, 160, 120}, {60, 80, 220}, {230, 200, 60}};

// Quadrant i lies in column i % 2 and row i / 2: 0 top left, 1 top right, 2 bottom left, 3 bottom
// right. at_quadrant uses the same numbering, so the two must change together.
Image quadrants() {
  Image image = Image::blank(256, 256, Mode::RGB);
  for (int i = 0; i < 4; ++i) {
    const cv::Vec3b c = QUADRANTS[static_cast<size_t>(i)];
    image.pixels(cv::Rect(128 * (i % 2), 128 * (i / 2), 128, 128)).setTo(cv::Scalar(c[0], c[1], c[2]));
  }
  return image;
}

// Reads the centre of quadrant i as a fraction of the image's own size, so outputs of 256 and of
// 512 pixels can both be compared: in a 512 x 512 image quadrant 1 is at row 512 * 1 / 4 = 128 and
// column 512 * 3 / 4 = 384. The centres stay clear of the borders, where resampling and JPEG
// blocks mix neighbouring colours.
cv::Vec3b at_quadrant(const Image& image, int i) {
  const Image rgb = image.mode == Mode::RGB ? image : imaging::convert(image, Mode::RGB);
  return rgb.pixels.at<cv::Vec3b>(image.height() * (1 + 2 * (i / 2)) / 4, image.width() * (1 + 2 * (i % 2)) / 4);
}

// One tool's output for a photo, as pixels.
struct Output {
  const char* tool;
  std::function<Image(const fs::path& photo, const fs::path& folder)> make;
};

// Tools that write a file have it read back through open_image; the social and collage entries
// return their pixels straight from memory.
std::vector<Output> outputs() {
  using tools::CONVERT_FORMATS;
  return {
      {"clean", [](const fs::path& p, const fs::path&) { return imaging::open_image(tools::clean_photo(p)); }},
      {"convert JPG", [](const fs::path& p, const fs::path& f) {
         return imaging::open_image(tools::convert_image(p, CONVERT_FORMATS[0], 95, f, {}));
       }},
      {"convert PNG", [](const fs::path& p, const fs::path& f) {
         return imaging::open_image(tools::convert_image(p, CONVERT_FORMATS[1], 95, f, {}));
       }},
      {"convert WEBP", [](const fs::path& p, const fs::path& f) {
         return imaging::open_image(tools::convert_image(p, CONVERT_FORMATS[2], 95, f, {}));
       }},
      {"compress", [](const fs::path& p, const fs::path&) {
         return imaging::open_image(tools::compress_photo(p, 400'000, 0).output);
       }},
      {"social", [](const fs::path& p, const fs::path&) {
         return tools::social_frame(p, {512, 512}, tools::SOCIAL_MODES[1]);
       }},
      {"collage", [](const fs::path& p, const fs::path&) {
         tools::CollageSettings one;
         // A single cell without a gap, square like the source, so the photo's quadrants stay at
         // the quarters that at_quadrant samples.
         one.columns = one.rows = 1;
         one.gap = 0;
         one.width = one.height = 512;
         return tools::render_collage({p.string()}, one);
       }},
  };
}

TEST(ColourProfiles, WideGamutPhotosKeepTheirColoursThroughEveryTool) {
  const testing::TempHome home;
  const Image picture = quadrants();
  struct Source {
    const char* name;
    std::string icc;
    bool png;
  };
  for (const Source& source : {Source{"p3.jpg", testing::display_p3_icc(), false},
                               Source{"adobe.png", testing::adobe_rgb_icc(), true}}) {
    SCOPED_TRACE(source.name);
    const fs::path photo = home.root() / source.name;
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // tool opens it.
    std::ofstream(photo, std::ios::binary)
        << (source.png ? testing::png_with_profile(picture, source.icc)
                       : testing::jpeg_with_profile(picture, source.icc));
    // Worked out from the unencoded pixels, so for p3.jpg the loss in the source JPEG also counts
    // against the limit of 2.
    const Image reference = testing::reference_srgb(picture, source.icc);
    for (const Output& output : outputs()) {
      SCOPED_TRACE(output.tool);
      const fs::path folder = home.root() / output.tool;
      fs::create_directories(folder);
      const Image made = output.make(photo, folder);
      for (int i = 0; i < 4; ++i) {
        EXPECT_LT(testing::delta_e(at_quadrant(made, i), at_quadrant(reference, i)), 2.0) << "quadrant " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kelvaro
