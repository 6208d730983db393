// Photos cut short or with corrupt data through every batch tool: each is a
// failure named in Arabic, never a written result, and no source changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "support/heic.h"
#include "support/temp_home.h"
#include "support/tiny_model.h"
#include "tools/bg_remover.h"
#include "tools/compress_to_size.h"
#include "tools/exif_remover.h"
#include "tools/image_convert.h"
#include "tools/social_sizes.h"
#include "support/file_bytes.h"

namespace kelvaro {
namespace {

using testing::file_bytes;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::ImageError;
using imaging::Mode;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Noise, so that every part of the file carries pixels.
Image noise_photo(int width, int height) {
  Image image = Image::blank(width, height, Mode::RGB);
  cv::randu(image.pixels, 0, 256);
  return image;
}

std::string cut(const std::string& bytes, double share) {
  return bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * share));
}

// A whole HEIC container whose coded picture has garbage in its middle.
// HEVC carries no checksum, so a decoder notices garbage only by the stream
// no longer adding up; the picture is fixed so that the garbage lands in the
// same place every run. Its odd size makes libheif crop the decoded picture,
// a path on which libheif loses a decoder's warnings.
std::string garbled_heic() {
  Image picture = Image::blank(321, 239, Mode::RGB);
  cv::RNG(2024).fill(picture.pixels, cv::RNG::UNIFORM, 0, 256);
  std::string heic = testing::heic_bytes(picture);
  const size_t data = heic.find("mdat") + 4;  // the last box: the picture's coded data only
  heic.replace(data + (heic.size() - data) / 2, 16, "garbage, garbage");
  return heic;
}

struct Damaged {
  std::string name;
  std::string bytes;
};

// Large enough that social sizes' profile picture decodes the JPEG at half size.
std::vector<Damaged> damaged_photos() {
  const std::string jpeg = imaging::encode_jpeg(noise_photo(1920, 1280));
  std::string corrupt = jpeg;
  const size_t middle = corrupt.size() / 2;
  corrupt.replace(middle, 4, "\xFF\xD5\xFF\xD2", 4);  // restart markers in a stream that has none
  return {
      {"cut.jpg", cut(jpeg, 0.6)},
      {"corrupt.jpg", corrupt},
      {"cut.png", cut(imaging::encode_png(noise_photo(320, 240)), 0.6)},
      {"cut.heic", cut(testing::heic_bytes(noise_photo(320, 240)), 0.6)},
      {"garbled.heic", garbled_heic()},
  };
}

std::string damaged_message(const std::string& name) { return "الصورة دي ناقصة أو بايظة: " + name; }

std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const ImageError& e) {
    return e.what();
  }
  return "(no error)";
}

class DamagedPhotos : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    dir_ = root() / "photos";
    fs::create_directories(dir_);
    good_ = write("good.png", imaging::encode_png(noise_photo(160, 120)));
    after_ = write("after.jpg", imaging::encode_jpeg(noise_photo(160, 120)));
  }

  std::string write(const std::string& name, const std::string& bytes) {
    write_bytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }

  // The names (without folders) of the files a run adds under the photos'
  // folder; they are removed again so that the next run starts alike.
  std::vector<std::string> written_by(const std::function<void()>& run) {
    const std::set<fs::path> before = files();
    run();
    std::vector<std::string> added;
    for (const fs::path& file : files()) {
      if (before.count(file) != 0) continue;
      added.push_back(file.filename().string());
      fs::remove(file);
    }
    return added;
  }

  std::set<fs::path> files() const {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) found.insert(entry.path());
    }
    return found;
  }

  fs::path dir_;
  std::string good_, after_;
};

TEST_F(DamagedPhotos, OpeningFailsWithTheFileNamedAtEveryScale) {
  for (const Damaged& d : damaged_photos()) {
    SCOPED_TRACE(d.name);
    const fs::path path = write(d.name, d.bytes);
    EXPECT_EQ(error_of([&] { imaging::open_image(path); }), damaged_message(d.name));
    for (int box : {960, 480, 240}) {
      imaging::OpenOptions options;
      options.reduce = imaging::OpenOptions::Reduce::fit;
      options.box_width = options.box_height = box;
      EXPECT_EQ(error_of([&] { imaging::open_image_reduced(path, options); }), damaged_message(d.name))
          << "box " << box;
    }
  }
}

TEST_F(DamagedPhotos, ConvertListsThemAndConvertsTheRest) {
  std::vector<std::string> files = {good_};
  std::vector<std::string> lines;  // each names its photo and says why
  for (const Damaged& d : damaged_photos()) {
    files.push_back(write(d.name, d.bytes));
    lines.push_back(damaged_message(d.name));
  }
  files.push_back(after_);
  const fs::path out = dir_ / tools::CONVERTED_FOLDER;
  fs::create_directories(out);
  for (const auto& format : tools::CONVERT_FORMATS) {
    SCOPED_TRACE(format.shown);
    const tools::ConvertReport report = tools::convert_images(files, format, 90, out);
    EXPECT_EQ(report.converted, 2);
    EXPECT_EQ(report.failed, lines);
    for (const Damaged& d : damaged_photos()) {
      EXPECT_FALSE(fs::exists(out / fs::path(d.name).replace_extension(format.extension))) << d.name;
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6);
}

// compress, clean, background removal and social sizes stop at the first
// failure: what came before stays, nothing is written for the damaged photo
// or after it, and the error names it.
TEST_F(DamagedPhotos, BatchesThatStopAtAFailureWriteNothingForIt) {
  testing::install_tiny_model();
  const std::vector<tools::SocialPreset> presets = {tools::SOCIAL_PRESETS[5]};
  const struct {
    const char* tool;
    std::function<void(const std::vector<std::string>&)> run;
  } tools_[] = {
      {"compress",
       [](const std::vector<std::string>& files) {
         std::vector<fs::path> sources(files.begin(), files.end());
         tools::compress_photos(sources, 50 * 1024, 0, [](const fs::path&, const tools::CompressedPhoto&) {});
       }},
      {"clean", [](const std::vector<std::string>& files) { tools::clean_photos(files); }},
      {"background", [](const std::vector<std::string>& files) {
         tools::remove_backgrounds(files, tools::BACKGROUNDS[0], "#ffffff", [](double) {});
       }},
      {"social", [&](const std::vector<std::string>& files) {
         tools::write_social_sizes(files, presets, tools::SOCIAL_MODES[1], tools::social_root(files.front()));
       }},
  };
  for (const Damaged& d : damaged_photos()) {
    const std::string damaged = write(d.name, d.bytes);
    for (const auto& tool : tools_) {
      SCOPED_TRACE(d.name + " through " + tool.tool);
      std::string error;
      const std::vector<std::string> added =
          written_by([&] { error = error_of([&] { tool.run({good_, damaged, after_}); }); });
      EXPECT_EQ(error, damaged_message(d.name));
      const std::string stem = fs::path(d.name).stem().string();
      EXPECT_EQ(std::count_if(added.begin(), added.end(), [](const std::string& n) { return n.starts_with("good"); }), 1)
          << "the photo before it is written";
      for (const std::string& name : added) EXPECT_FALSE(name.starts_with(stem)) << name;
      EXPECT_EQ(file_bytes(damaged), d.bytes);
    }
  }
}

}  // namespace
}  // namespace kelvaro
