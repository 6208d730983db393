#include "imaging/probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "support/temp_home.h"

namespace kelvaro::imaging {
namespace {

namespace fs = std::filesystem;

class ProbeTest : public testing::TempHomeTest {};

// The size comes from the header alone, past any metadata before it, and a
// file it cannot size counts as the largest picture there can be.
TEST_F(ProbeTest, TheHeaderGivesTheDecodedSizeAndAnUnknownFileTheLargest) {
  const Image photo = Image::blank(300, 200, Mode::RGB, cv::Scalar(10, 20, 30));
  constexpr size_t sized = 300 * 200 * 4, largest = static_cast<size_t>(MAX_PIXELS) * 4;
  for (const char* name : {"a.png", "a.jpg", "a.webp", "a.bmp", "a.tif"}) {
    SCOPED_TRACE(name);
    save_image(photo, root() / name);
    EXPECT_EQ(decoded_bytes_at_most(root() / name), sized);
  }
  // A JPEG with a long application block and a comment before its frame
  // header, as cameras write them.
  std::string jpeg = encode_jpeg(photo);
  const std::string body(60000, 'x');
  std::string block = "\xFF\xE9";
  block += static_cast<char>((body.size() + 2) >> 8);
  block += static_cast<char>((body.size() + 2) & 0xFF);
  jpeg.insert(2, block + body + std::string("\xFF\xFE\x00\x05hi!", 7));
  std::ofstream(root() / "exif.jpg", std::ios::binary) << jpeg;
  EXPECT_EQ(open_image(root() / "exif.jpg").width(), 300);
  EXPECT_EQ(decoded_bytes_at_most(root() / "exif.jpg"), sized);

  std::ofstream(root() / "notes.txt") << "not a picture";
  std::ofstream(root() / "cut.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
  for (const char* name : {"notes.txt", "cut.png", "missing.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decoded_bytes_at_most(root() / name), largest);
  }
}

}  // namespace
}  // namespace kelvaro::imaging
