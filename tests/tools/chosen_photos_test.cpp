// A photo the user chose is never written over by a tool's output, whatever
// folder it lies in or however its path is spelled: the output takes the
// next free name instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "support/file_bytes.h"
#include "support/temp_home.h"
#include "tools/exif_remover.h"
#include "tools/image_convert.h"
#include "tools/social_sizes.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

class ChosenPhotos : public testing::TempHomeTest {
 protected:
  // A small picture of one colour at path, its folders made.
  fs::path photo(const fs::path& path, cv::Scalar colour) {
    fs::create_directories(path.parent_path());
    imaging::save_image(Image::blank(64, 48, Mode::RGB, colour), path);
    return path;
  }
};

TEST_F(ChosenPhotos, EveryBatchToolWritesBesideAChosenPhotoInsteadOfOverIt) {
  const cv::Scalar red(220, 30, 30), blue(30, 30, 220);
  const std::string square = tools::SOCIAL_PRESETS[0].folder;
  struct Case {
    const char* tool;
    fs::path first;   // a red photo
    fs::path chosen;  // a blue photo lying where the first one's output goes
    fs::path output;  // where the first one's output must go instead
    std::function<void(const std::vector<std::string>&)> run;
  };
  const fs::path out = root() / "a";
  const Case cases[] = {
      {"convert", out / "one.png", out / tools::CONVERTED_FOLDER / "one.png",
       out / tools::CONVERTED_FOLDER / "one (2).png",
       [&](const std::vector<std::string>& files) {
         tools::convert_images(files, tools::CONVERT_FORMATS[1], 90, out / tools::CONVERTED_FOLDER);
       }},
      {"social sizes", out / "two.jpg", out / tools::SOCIAL_FOLDER / square / "two.jpg",
       out / tools::SOCIAL_FOLDER / square / "two (2).jpg",
       [&](const std::vector<std::string>& files) {
         tools::write_social_sizes(files, {tools::SOCIAL_PRESETS[0]}, tools::SOCIAL_MODES[1],
                                   tools::social_root(files.front()));
       }},
      {"metadata remover", out / "three.png", out / "three - نضيفة.png", out / "three - نضيفة (2).png",
       [](const std::vector<std::string>& files) { tools::clean_photos(files); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    photo(c.first, red);
    photo(c.chosen, blue);
    const std::string before = testing::file_bytes(c.chosen);
    // The chosen photo named through a detour: the same file, another spelling.
    const fs::path detour = c.chosen.parent_path() / ".." / c.chosen.parent_path().filename() / c.chosen.filename();
    c.run({c.first.string(), detour.string()});
    EXPECT_EQ(testing::file_bytes(c.chosen), before);
    const Image made = imaging::open_image(c.output);
    EXPECT_GT(made.pixels.at<cv::Vec3b>(made.height() / 2, made.width() / 2)[0], 180);
  }
}

}  // namespace
}  // namespace kelvaro
