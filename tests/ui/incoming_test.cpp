// Sorting dropped and pasted files into photos and refusals, and keeping a
// pasted picture, with real files in a temporary home. No window.
#include "ui/incoming.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "platform/percent.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

// Gives the tests a folder of real files and three ways to name one: put writes it and returns its
// path, at only builds the path text, and uri turns that text into a file address. Names are
// relative to root() and may hold subfolders and Arabic letters.
class Incoming : public testing::TempHomeTest {
 protected:
  // A file under the test's folder, made of the given bytes; its path as text.
  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path path = root() / core::utf8_path(name);
    fs::create_directories(path.parent_path());
    // Binary mode keeps newline bytes inside a PNG or JPEG as they are. The stream is a temporary,
    // so the file is flushed and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return core::utf8_string(path);
  }
  // Touches no disk, so a case can also name a file that was never written, such as gone.png.
  std::string at(const std::string& name) { return core::utf8_string(root() / core::utf8_path(name)); }
  std::string uri(const std::string& name) { return "file://" + platform::percent_encode(at(name), "/"); }

  // Real encoded bytes, because the sorting looks at content: the same string passes as a photo
  // under a name with no ending.
  const std::string png = imaging::encode_png(Image::blank(3, 2, Mode::RGB, cv::Scalar(1, 2, 3)));
  const std::string jpeg = imaging::encode_jpeg(Image::blank(3, 2, Mode::RGB, cv::Scalar(9, 9, 9)));
};

TEST_F(Incoming, PathsAndAddressesAreSortedIntoPhotosAndRefusals) {
  put("صورة الرحلة.png", png);
  put("IMG_0001.JPG", jpeg);
  put("no name ending", png);            // judged by its bytes, not its name
  put("fake.jpg", "just some text\n");   // and the other way round
  put("notes.txt", "text");
  put("ألبوم/ب.png", png);
  put("ألبوم/أ.jpg", jpeg);
  put("ألبوم/readme.txt", "text");       // passed over inside a folder
  put("ألبوم/داخل/c.png", png);          // one level only
  put("ألبوم/.مخفية.png", png);          // hidden

  struct Case {
    const char* what;
    std::vector<std::string> items;
    // Photos come back as full paths, while a refused local file is given by its bare name.
    std::vector<std::string> images, refused;
  };
  const std::vector<Case> cases = {
      {"a plain path, an encoded address, localhost",
       {at("IMG_0001.JPG"), uri("صورة الرحلة.png"),
        "file://localhost" + platform::percent_encode(at("no name ending"), "/")},
       {at("IMG_0001.JPG"), at("صورة الرحلة.png"), at("no name ending")},
       {}},
      {"a folder gives its pictures by name, nothing deeper or hidden",
       {uri("ألبوم")},
       {at("ألبوم/أ.jpg"), at("ألبوم/ب.png")},
       {}},
      {"what is no picture is named; other hosts and schemes whole",
       {at("notes.txt"), uri("fake.jpg"), at("gone.png"), "https://example.com/a.png", "file://nas/photos/a.png",
        at("IMG_0001.JPG")},
       {at("IMG_0001.JPG")},
       {"notes.txt", "fake.jpg", "gone.png", "https://example.com/a.png", "file://nas/photos/a.png"}},
      {"the same photo twice, by path and by address, comes once",
       {at("IMG_0001.JPG"), uri("IMG_0001.JPG"), ""},
       {at("IMG_0001.JPG")},
       {}},
  };
  for (const Case& c : cases) {
    // Both comparisons depend on order. In the folder case ب.png is written before أ.jpg, yet
    // أ.jpg must come first. The empty item in the last case must appear in neither list.
    const ui::Incoming got = ui::sort_incoming(c.items);
    EXPECT_EQ(got.images, c.images) << c.what;
    EXPECT_EQ(got.refused, c.refused) << c.what;
  }
}

TEST_F(Incoming, RefusalsAreOneShortSentence) {
  EXPECT_EQ(ui::refusal_message({}), "");
  EXPECT_EQ(ui::refusal_message({"a.txt"}), "الملف ده مش صورة: a.txt");
  EXPECT_EQ(ui::refusal_message({"a.txt", "ب.pdf"}), "الملفات دي مش صور: a.txt، ب.pdf");
  // Five names are spelled out and the rest counted: 7 - 5 leaves the 2 at the end.
  EXPECT_EQ(ui::refusal_message({"1", "2", "3", "4", "5", "6", "7"}), "الملفات دي مش صور: 1، 2، 3، 4، 5 و2 كمان");
}

TEST_F(Incoming, NamesUnquotedByteByByteAreMadeUtf8Again) {
  // What "%D8%B5%D9%88%D8%B1%D8%A9 1.png" becomes when each byte is a character.
  std::string mangled;
  // Read as unsigned, since a signed char would make bytes from 0x80 up negative and send them
  // down the ASCII branch.
  for (unsigned char byte : std::string("/tmp/صورة 1.png")) {
    if (byte < 0x80) {
      mangled += static_cast<char>(byte);
    } else {
      // The two-byte UTF-8 form of U+0080 to U+00FF. The first byte of ص, 0xD8, becomes 0xC3 0x98,
      // so each Arabic letter grows from two bytes to four.
      mangled += static_cast<char>(0xC0 | (byte >> 6));
      mangled += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  EXPECT_EQ(ui::repair_dropped_name(mangled), "/tmp/صورة 1.png");
  // Arabic letters lie above U+00FF, so none of them can stand for a single byte and the first
  // name must stay whole.
  for (const std::string& kept : {std::string("/tmp/صورة 1.png"), std::string("/tmp/a b.png"),
                                  std::string("/tmp/caf\xC3\xA9.png")}) {  // é alone is no UTF-8 as a byte
    EXPECT_EQ(ui::repair_dropped_name(kept), kept);
  }
}

TEST_F(Incoming, APastedPictureIsKeptOnceAsPngUnderPaste) {
  Image picture = Image::blank(4, 3, Mode::RGB, cv::Scalar(200, 100, 50));
  // One odd pixel at row 1, column 2 lets the comparison below notice a picture mirrored left to
  // right.
  picture.pixels.at<cv::Vec3b>(1, 2) = cv::Vec3b(1, 2, 3);
  const std::string first = ui::save_pasted(imaging::encode_bmp(picture));
  const std::string second = ui::save_pasted(imaging::encode_png(picture));
  EXPECT_NE(first, second);  // two pastes in one second keep both
  const fs::path folder = xdg_data_home() / "Quillnest" / "data" / "لصق";
  EXPECT_EQ(core::utf8_path(first).parent_path(), folder);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  for (const std::string& kept : {first, second}) {
    EXPECT_EQ(core::utf8_path(kept).extension(), ".png");
    const Image back = imaging::open_image(core::utf8_path(kept));
    // NORM_INF is the largest difference in any channel, so 0 demands identical pixels, which
    // lossless BMP and PNG allow.
    EXPECT_EQ(cv::norm(back.pixels, picture.pixels, cv::NORM_INF), 0) << kept;
  }
  EXPECT_THROW(ui::save_pasted("not a picture"), imaging::ImageError);
  // The count is still two, so a paste that fails to decode leaves no file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// What the Windows clipboard holds: a packed bitmap, given its file header.
TEST_F(Incoming, ClipboardBitmapsBecomeTheirPictures) {
  Image picture = Image::blank(5, 3, Mode::RGB, cv::Scalar(200, 100, 50));
  // The odd pixel is in the top row, so rows read in the wrong vertical order would fail the
  // comparison.
  picture.pixels.at<cv::Vec3b>(0, 4) = cv::Vec3b(1, 2, 3);
  const Image copied = imaging::open_image_bytes(platform::bmp_file_of_dib(imaging::dib_bytes(picture)), "dib");
  EXPECT_EQ(cv::norm(copied.pixels, picture.pixels, cv::NORM_INF), 0);

  // 32 bits with the three masks after a 40-byte header: 2 x 1, bottom-up.
  std::string dib;
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) dib += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  for (uint32_t v : {40u, 2u, 1u}) le32(v);
  // The explicit length is needed because the bytes include zeros, at which a plain C string would
  // end.
  dib += std::string("\x01\x00\x20\x00", 4);  // 1 plane, 32 bits
  // Compression 3 means that masks follow the header; 8 is the pixel data size, 2 pixels of 4
  // bytes. The masks add 12 bytes, so in the finished file the pixels start at 14 + 40 + 12 = 66,
  // not 54.
  for (uint32_t v : {3u, 8u, 2835u, 2835u, 0u, 0u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}) le32(v);
  dib += std::string("\x30\x20\x10\x00\x03\x02\x01\x00", 8);  // B, G, R, unused
  const Image fields = imaging::open_image_bytes(platform::bmp_file_of_dib(dib), "dib");
  ASSERT_EQ(fields.width(), 2);
  // The first four bytes form the little-endian value 0x00102030, from which the red mask takes
  // 0x10, green 0x20 and blue 0x30.
  EXPECT_EQ(fields.pixels.at<cv::Vec3b>(0, 0), cv::Vec3b(0x10, 0x20, 0x30));  // R, G, B
  EXPECT_EQ(fields.pixels.at<cv::Vec3b>(0, 1), cv::Vec3b(0x01, 0x02, 0x03));
  // One byte short of the 40-byte header gives an empty string, not an exception.
  EXPECT_EQ(platform::bmp_file_of_dib(dib.substr(0, 39)), "");
}

}  // namespace
}  // namespace kelvaro
