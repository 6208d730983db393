/*
 * Checks the picture encoders in two ways: by picking apart the bytes they return, and by writing
 * files under root() and reading them back through open_image. Small byte readers feed the JPEG
 * marker walk and the bitmap header checks, while the PNG test walks its chunks itself and
 * inflates the joined data with zlib. Lossless formats must give back equal samples; JPEG and WebP
 * are held to tolerances, alpha values or relative sizes. The saving tests also look at the
 * directory afterwards, so a stray or half-written file shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <zlib.h>

#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "imaging/sniff.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"
#include "support/file_bytes.h"
#include "support/pixels.h"

namespace kelvaro::imaging {
namespace {

using testing::file_bytes;
using testing::write_bytes;
using testing::pixel;

namespace fs = std::filesystem;

// The cast matters where char is signed: a 0xFF byte would otherwise widen to -1 and never match a
// marker. An offset past the end throws from at() instead of reading stray memory.
int u8(const std::string& s, size_t at) { return static_cast<uint8_t>(s.at(at)); }
// High byte first, as JPEG stores its numbers: 0x01 0x2C gives 1 << 8 | 44 = 300.
int be16(const std::string& s, size_t at) { return u8(s, at) << 8 | u8(s, at + 1); }
uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(u8(s, at) | u8(s, at + 1) << 8 | u8(s, at + 2) << 16 | u8(s, at + 3) << 24);
}

// The markers of a JPEG up to its first scan, as (code, offset of the marker).
std::vector<std::pair<int, size_t>> markers(const std::string& jpeg) {
  std::vector<std::pair<int, size_t>> out;
  // Offset 2 steps over the start-of-image marker, which has no length field.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && u8(jpeg, at) == 0xFF) {
    const int code = u8(jpeg, at + 1);
    out.emplace_back(code, at);
    // Compressed data follows the scan header with no length of its own, so the walk can't step
    // any further.
    if (code == 0xDA) break;
    // The stored length counts its own two bytes but not the two of the marker. A segment at 2
    // with length 16 therefore ends at 20, where the next marker starts.
    at += 2 + static_cast<size_t>(be16(jpeg, at + 2));
  }
  return out;
}

// Gives the first marker with this code. A miss marks the test failed without stopping it and
// yields 0, which is no real result because the walk starts at 2.
size_t marker_at(const std::string& jpeg, int code) {
  for (const auto& [c, at] : markers(jpeg)) {
    if (c == code) return at;
  }
  ADD_FAILURE() << "no marker " << std::hex << code;
  return 0;
}

Image textured_photo(int width, int height) {
  Image image = Image::blank(width, height, Mode::RGB);
  for (int y = 0; y < height; ++y) {
    auto* p = image.pixels.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      // The ripple stays within -20 and 20 and gives the lossy encoders detail to spend bytes on.
      // Added to the ramps it can leave the byte range, as at the left edge where the ramp is 0,
      // so saturate_cast clamps it instead of letting it wrap.
      const double t = 20 * std::sin(x * 0.3) * std::cos(y * 0.2);
      p[x] = cv::Vec3b(cv::saturate_cast<uint8_t>(x * 200.0 / width + t),
                       cv::saturate_cast<uint8_t>(y * 180.0 / height + 30 - t),
                       cv::saturate_cast<uint8_t>(128 + t));
    }
  }
  return image;
}

// 3 x 2, with colours kept under its transparent pixels.
Image small_rgba() {
  Image image = Image::blank(3, 2, Mode::RGBA);
  const int values[2][3][4] = {
      {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}},
      {{10, 20, 30, 0}, {40, 50, 60, 255}, {70, 80, 90, 255}},
  };
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Samples lie side by side, four to a pixel: x = 2, c = 3 is byte 11 of the row, the alpha
      // of 128 in the top one.
      for (int c = 0; c < 4; ++c) image.pixels.ptr<uint8_t>(y)[4 * x + c] = static_cast<uint8_t>(values[y][x][c]);
    }
  }
  return image;
}

// The tests count on root() starting empty: one expects no entries after a refused save, another
// exactly one after a failed write.
class EncodeTest : public testing::TempHomeTest {};

// ---------------------------------------------------------------- JPEG

TEST_F(EncodeTest, JpegQualityAndOptimisationChangeTheSize) {
  const Image photo = textured_photo(256, 192);
  const std::string low = encode_jpeg(photo, {.quality = 30});
  const std::string high = encode_jpeg(photo, {.quality = 90});
  const std::string optimised = encode_jpeg(photo, {.quality = 90, .optimize = true});
  EXPECT_LT(low.size(), high.size());
  EXPECT_LE(optimised.size(), high.size());
  // The subtraction is unsigned, so it relies on the plain file being over 100 bytes; its Huffman
  // tables alone take more than that.
  EXPECT_LT(optimised.size(), high.size() - 100) << "optimised tables usually save a little";
}

TEST_F(EncodeTest, JpegRecordsTheResolutionOnlyWhenAsked) {
  const struct {
    int dpi;
    // Unit 0 means no unit, which leaves 1 and 1 as a bare aspect ratio; unit 1 means dots per
    // inch.
    int unit, x, y;
  } cases[] = {{0, 0, 1, 1}, {72, 1, 72, 72}, {300, 1, 300, 300}};
  for (const auto& c : cases) {
    const std::string jpeg = encode_jpeg(textured_photo(16, 16), {.dpi = c.dpi});
    // The JFIF segment has to come straight after the start marker, because the fixed offsets
    // below count on it: name at 6, version at 11, unit at 13, densities at 14 and 16.
    ASSERT_EQ(jpeg.substr(2, 2), "\xFF\xE0");
    ASSERT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
    EXPECT_EQ(u8(jpeg, 13), c.unit) << c.dpi;
    EXPECT_EQ(be16(jpeg, 14), c.x) << c.dpi;
    EXPECT_EQ(be16(jpeg, 16), c.y) << c.dpi;
  }
}

TEST_F(EncodeTest, JpegChromaIsHalvedUnlessFullChromaIsAsked) {
  const struct {
    Mode mode;
    bool subsample;
    std::vector<int> factors;  // H << 4 | V of each component
  } cases[] = {
      {Mode::RGB, true, {0x22, 0x11, 0x11}},
      {Mode::RGB, false, {0x11, 0x11, 0x11}},
      {Mode::L, true, {0x11}},
  };
  for (const auto& c : cases) {
    const std::string jpeg =
        encode_jpeg(convert(textured_photo(32, 32), c.mode), {.subsample = c.subsample});
    const size_t sof = marker_at(jpeg, 0xC0);
    // Marker, length, precision, height and width fill nine bytes before the component count. Each
    // component then takes three bytes, with its sampling factors in the second, hence 11 + 3 * i.
    // A luma of 0x22 beside chroma of 0x11 means half the chroma in both directions.
    const int components = u8(jpeg, sof + 9);
    std::vector<int> factors;
    for (int i = 0; i < components; ++i) factors.push_back(u8(jpeg, sof + 11 + 3 * i));
    EXPECT_EQ(factors, c.factors) << mode_name(c.mode) << " " << c.subsample;
  }
}

TEST_F(EncodeTest, JpegCarriesNoRecordsAndLaysAlphaOnWhite) {
  Image image = small_rgba();
  image.meta.exif = "II*\0";
  image.meta.icc = "profile";
  image.meta.xmp = "<x:xmpmeta/>";
  // Full quality and full chroma keep neighbouring colours apart. With halved chroma the pixels
  // checked below would share colour with those beside them.
  const std::string jpeg = encode_jpeg(image, {.quality = 100, .subsample = false});
  for (const auto& [code, at] : markers(jpeg)) {
    // Only the JFIF header, quantisation tables, frame, Huffman tables and scan may appear. Exif
    // or XMP would bring in 0xE1 and a profile 0xE2, and either fails here.
    EXPECT_TRUE(code == 0xE0 || code == 0xDB || code == 0xC0 || code == 0xC4 || code == 0xDA)
        << "marker " << std::hex << code;
  }
  write_bytes(root() / "alpha.jpg", jpeg);
  const Image back = open_image(root() / "alpha.jpg");
  EXPECT_EQ(back.mode, Mode::RGB);
  // The clear pixel stored green is white; the half-clear blue one is blended
  // with white.
  for (int value : pixel(back, 1, 0)) EXPECT_GT(value, 225);
  const std::vector<int> blue = pixel(back, 2, 0);
  // Alpha 128 over white leaves red at 255 * (1 - 128/255) = 127, while blue is 255 in both layers
  // and stays there.
  EXPECT_NEAR(blue[0], 127, 25);
  EXPECT_NEAR(blue[2], 255, 25);
  // Grey with alpha likewise, as grey.
  write_bytes(root() / "grey alpha.jpg", encode_jpeg(convert(image, Mode::LA), {.quality = 100, .subsample = false}));
  const Image grey = open_image(root() / "grey alpha.jpg");
  EXPECT_EQ(grey.mode, Mode::L);
  EXPECT_GT(pixel(grey, 1, 0)[0], 225);
}

// ---------------------------------------------------------------- PNG and WebP

TEST_F(EncodeTest, PngKeepsEveryPixelAndTheAlpha) {
  const Image rgba = small_rgba();
  const struct {
    Image image;
    Mode read_as;
  } cases[] = {
      {rgba, Mode::RGBA},
      {convert(rgba, Mode::RGB), Mode::RGB},
      {convert(rgba, Mode::L), Mode::L},
      {convert(rgba, Mode::LA), Mode::LA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(mode_name(c.image.mode));
    write_bytes(root() / "p.png", encode_png(c.image));
    const Image back = open_image(root() / "p.png");
    EXPECT_EQ(back.mode, c.read_as);
    // NORM_INF is the largest difference in any one sample, so 0 means all of them match,
    // including the colours under zero alpha.
    EXPECT_EQ(cv::norm(back.pixels, convert(c.image, c.read_as).pixels, cv::NORM_INF), 0);
  }
}

// A picture of several bands (more than 4 MB of rows, deflated apart and
// joined): every pixel comes back through libpng, and the joined stream is
// one zlib stream whose Adler-32 zlib itself accepts, in IDAT chunks whose
// CRCs are right. Rows that repeat the one above and rows of noise each
// cross band boundaries.
TEST_F(EncodeTest, PngOfManyBandsIsOneValidStream) {
  Image rgba = testing::noise_picture(1100, 1300, 3);
  rgba = convert(rgba, Mode::RGBA);
  // rowRange is a view, so this paints rgba itself: 600 equal rows with noise above and below.
  rgba.pixels.rowRange(400, 1000).setTo(cv::Scalar(10, 200, 30, 128));
  for (Mode mode : {Mode::RGBA, Mode::RGB, Mode::L}) {
    SCOPED_TRACE(mode_name(mode));
    const Image image = convert(rgba, mode);
    const std::string png = encode_png(image);
    write_bytes(root() / "big.png", png);
    const Image back = open_image(root() / "big.png");
    ASSERT_EQ(back.mode, mode);
    EXPECT_EQ(cv::norm(back.pixels, image.pixels, cv::NORM_INF), 0);

    std::string stream;
    // The chunks start after the 8-byte PNG signature.
    size_t at = 8, chunks = 0;
    auto be32 = [&](size_t i) { return imaging::detail::be32(reinterpret_cast<const uint8_t*>(png.data() + i)); };
    // Length, type and CRC take 12 bytes, the size of a chunk with no data.
    while (at + 12 <= png.size()) {
      const uint32_t length = be32(at);
      const std::string type = png.substr(at + 4, 4);
      // Must stop the test here, since a wrong length would send the CRC below past the end of the
      // string.
      ASSERT_LE(at + 12 + length, png.size());
      // A chunk's CRC covers its type and data but not its length field, hence the start at + 4
      // and the four extra bytes.
      const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
      EXPECT_EQ(crc, be32(at + 8 + length)) << type;
      if (type == "IDAT") stream.append(png, at + 8, length), ++chunks;
      at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_GT(chunks, 0u);
    // Each row is stored with one filter byte in front, so 1100 RGBA pixels take 4401 bytes.
    const size_t rows = static_cast<size_t>(image.pixels.cols) * image.pixels.channels() + 1;
    // With one spare byte, a stream that inflates to a byte too many is reported as a wrong size
    // below.
    std::vector<unsigned char> raw(rows * image.pixels.rows + 1);
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK);
    EXPECT_EQ(raw_size, rows * image.pixels.rows);
  }
}

TEST_F(EncodeTest, WebpKeepsTheAlpha) {
  Image image = convert(textured_photo(64, 64), Mode::RGBA);
  // Clears the left 32 of 64 columns, so column 10 must come back clear and column 50 opaque.
  // forEach may run in parallel, which is fine as each call touches only its own pixel.
  image.pixels(cv::Rect(0, 0, 32, 64)).forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 0; });
  write_bytes(root() / "a.webp", encode_webp(image, 90));
  const Image back = open_image(root() / "a.webp");
  ASSERT_EQ(back.mode, Mode::RGBA);
  EXPECT_EQ(pixel(back, 10, 10)[3], 0);
  EXPECT_EQ(pixel(back, 50, 10)[3], 255);
  EXPECT_LT(encode_webp(image, 20).size(), encode_webp(image, 95).size());
}

// ---------------------------------------------------------------- files

TEST_F(EncodeTest, SaveFollowsTheExtensionInAnyLetterCase) {
  const Image image = textured_photo(40, 30);
  const struct {
    const char* name;
    // A std::string, because the TIFF signature ends in a zero byte that a plain C string would
    // lose.
    std::string magic;
    bool lossless;
  } cases[] = {
      {"a.jpg", "\xFF\xD8\xFF", false},   {"b.JPEG", "\xFF\xD8\xFF", false},
      {"c.png", "\x89PNG", true},         {"d.PNG", "\x89PNG", true},
      {"e.webp", "RIFF", false},          {"f.Bmp", "BM", true},
      {"g.tif", std::string("II*\0", 4), true}, {"h.TIFF", std::string("II*\0", 4), true},
      {"صورة نهائية.jpg", "\xFF\xD8\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root() / c.name;
    save_image(image, path, 90);
    EXPECT_EQ(file_bytes(path).substr(0, c.magic.size()), c.magic);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    const Image back = open_image(path);
    EXPECT_EQ(back.mode, Mode::RGB);
    ASSERT_EQ(back.pixels.size(), image.pixels.size());
    EXPECT_LE(cv::norm(back.pixels, image.pixels, cv::NORM_INF), c.lossless ? 0 : 40);
  }
}

TEST_F(EncodeTest, TiffKeepsTheModeAndBmpWritesColour) {
  const Image rgba = small_rgba();
  const struct {
    Image image;
    const char* name;
    Mode read_as;
  } cases[] = {
      {rgba, "rgba.tif", Mode::RGBA},  // the colour under transparency too
      {convert(rgba, Mode::RGB), "rgb.tif", Mode::RGB},
      {convert(rgba, Mode::L), "l.tif", Mode::L},
      {convert(rgba, Mode::LA), "la.tif", Mode::LA},
      {textured_photo(500, 300), "strips.tif", Mode::RGB},  // more than one strip
      {rgba, "rgba.bmp", Mode::RGB},
      {convert(rgba, Mode::LA), "la.bmp", Mode::RGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save_image(c.image, root() / c.name);
    const Image back = open_image(root() / c.name);
    EXPECT_EQ(back.mode, c.read_as) << mode_name(back.mode);
    ASSERT_EQ(back.pixels.size(), c.image.pixels.size());
    // The expected pixels go through convert to the mode read back, so the BMP cases may lose only
    // what that conversion loses.
    EXPECT_EQ(cv::norm(back.pixels, convert(c.image, c.read_as).pixels, cv::NORM_INF), 0);
  }
}

TEST_F(EncodeTest, SaveRefusesAnUnknownExtension) {
  const Image image = textured_photo(8, 8);
  try {
    save_image(image, root() / "صورة.gif");
    FAIL() << "no error";
  } catch (const ImageError& e) {
    EXPECT_STREQ(e.what(), "صيغة مش معروفة: .gif");
  }
  EXPECT_THROW(save_image(image, root() / "no-extension"), ImageError);
  // Both refusals must come before anything is created, temporary files included.
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(EncodeTest, AFailedWriteLeavesTheOldFile) {
  const fs::path path = root() / "out.png";
  write_bytes(path, "old picture");
  try {
    // Sixteen bytes can't hold even the PNG signature and header chunk, which take 33. The limit's
    // scope ends as the error leaves the try block, before the checks below run.
    testing::FileSizeLimit limit(16);  // the new picture cannot be written whole
    save_image(textured_photo(8, 8), path);
    FAIL() << "no error";
  } catch (const core::WriteError& e) {
    EXPECT_STREQ(e.what(), "مقدرناش نكتب الملف: out.png (الملف أكبر من اللي ينفع يتكتب هنا)");
  }
  EXPECT_EQ(file_bytes(path), "old picture");
  // One entry means the failed attempt left no partial file beside the old picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------- clipboard bitmap

TEST_F(EncodeTest, DibIsAPackedBottomUpBitmapOfTheColoursUnderTheAlpha) {
  const std::string dib = dib_bytes(small_rgba());
  const size_t stride = 12;  // 3 pixels x 3 bytes, padded to 4
  // The 40-byte header comes first, with no BMP file header before it: 40 + 2 * 12 = 64 bytes.
  ASSERT_EQ(dib.size(), 40 + 2 * stride);
  const struct {
    size_t at;
    // Offset 12 reads two 16-bit fields at once: 1 plane in the low half and 24 bits in the high
    // half. The 24 at offset 20 is the size of the rows, 2 * 12.
    uint32_t value;
  } header[] = {
      {0, 40},  {4, 3},     {8, 2},     {12, 1 | 24 << 16},  // size, width, height, planes + bits
      {16, 0},  {20, 24},   {24, 3780}, {28, 3780},
      {32, 0},  {36, 0},
  };
  for (const auto& h : header) EXPECT_EQ(le32(dib, h.at), h.value) << "offset " << h.at;

  const std::string rows = dib.substr(40);
  // Bottom row first, B G R, each row padded with zero bytes to 12.
  const unsigned char want_bytes[] = {30, 20, 10, 60, 50, 40, 90, 80, 70, 0, 0, 0,
                                      0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
  const std::string want(reinterpret_cast<const char*>(want_bytes), sizeof want_bytes);
  // The bottom-left pixel 10, 20, 30 has alpha 0 yet comes out as 30, 20, 10, so alpha is dropped
  // and not blended with white.
  EXPECT_EQ(rows, want);

  const std::string grey = dib_bytes(Image::blank(1, 1, Mode::L, cv::Scalar(7)));
  // Grey is repeated in all three channels, and the single 3-byte pixel is padded to 4. The braces
  // build a string of four characters, so the final zero is compared too.
  EXPECT_EQ(grey.substr(40), std::string({7, 7, 7, 0}));
}

}  // namespace
}  // namespace kelvaro::imaging
