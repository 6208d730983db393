/*
 * Builds picture files in memory, partly byte by byte and partly through the project's encoders,
 * OpenCV, libtiff, Exiv2, lcms and a HEIC helper, then checks what open_image and
 * open_image_reduced make of them. Most tests run a table of cases: the bytes go into the
 * fixture's directory, the file is opened, and mode, size, pixels or metadata are compared with
 * values worked out by hand. Refusals go through error_of, which turns the thrown ImageError into
 * text for an exact match with the Arabic message. HEIF registration and peak memory belong to the
 * whole process, so the tests that look at them also see what earlier tests in the same process
 * did.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>  // before jpeglib.h
#include <jpeglib.h>
#include <libheif/heif.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <exiv2/exiv2.hpp>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "support/colour_photos.h"
#include "support/heic.h"
#include "support/temp_home.h"
#include "support/file_bytes.h"
#include "support/peak_memory.h"
#include "support/pixels.h"

namespace kelvaro::imaging {
namespace {

using testing::file_bytes;
using testing::write_bytes;
using testing::pixel;

namespace fs = std::filesystem;

// Only ImageError becomes text; an exception of another type escapes and fails the test. A file
// that opens yields "(no error)", which matches no expected message, so an unwanted success shows
// up as a plain mismatch.
std::string error_of(const fs::path& path) {
  try {
    open_image(path);
  } catch (const ImageError& e) {
    return e.what();
  }
  return "(no error)";
}

// Channel values equal within tol; a wanted -1 takes any value.
::testing::AssertionResult near(const std::vector<int>& got, const std::vector<int>& want,
                                int tol) {
  // A difference in length sets ok to false before the loop starts, so want is never indexed past
  // its end.
  bool ok = got.size() == want.size();
  // With want {-1, -1, -1, 0} the three colour values are accepted whatever they are, and the
  // alpha still has to lie within tol of 0.
  for (size_t i = 0; ok && i < got.size(); ++i) ok = want[i] < 0 || std::abs(got[i] - want[i]) <= tol;
  if (ok) return ::testing::AssertionSuccess();
  auto text = [](const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += std::to_string(x) + " ";
    return s;
  };
  return ::testing::AssertionFailure() << "got " << text(got) << "want " << text(want);
}

// ---------------------------------------------------------------- PNG by hand
// Uncompressed (stored) deflate, so every colour type and chunk can be made
// exactly as wanted.

uint32_t crc32(const std::string& bytes) {
  // The CRC-32 that PNG uses, worked bit by bit from the low end: the register starts as all ones
  // and is complemented at the end. Decoders compare this value, so a wrong one would get a chunk
  // rejected for a reason the test did not intend.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its numbers high byte first. The braces build a string of exactly four chars, so zero
// bytes are kept: be32(2) is 00 00 00 02.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk such as
// IEND therefore has length 0 but still carries a CRC over its four type letters.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// The data is 13 bytes: two 4-byte sizes, then depth, colour type, compression method 0, filter
// method 0 and the interlace flag, where 1 means Adam7. Depth and colour type are not checked
// against each other; the caller has to pass a pair PNG allows.
std::string ihdr(uint32_t width, uint32_t height, int colour_type, int depth = 8, int interlace = 0) {
  return chunk("IHDR", be32(width) + be32(height) +
                           std::string{static_cast<char>(depth), static_cast<char>(colour_type), 0, 0,
                                       static_cast<char>(interlace)});
}

// rows: the samples of each row, without the filter byte (for an interlaced
// picture, the rows of each pass in turn).
std::string png_file(uint32_t width, uint32_t height, int colour_type,
                     const std::vector<std::string>& rows, const std::string& extra = "",
                     int depth = 8, int interlace = 0) {
  std::string raw;
  // '\0' is a char put in front of the row, the filter type "none", so the samples that follow are
  // stored as given.
  for (const std::string& row : rows) raw += '\0' + row;
  // The zlib header. Read as one big-endian number it is 0x7801 = 30721 = 31 x 991, and zlib
  // requires a multiple of 31.
  std::string z = "\x78\x01";
  // Adler-32 over the uncompressed bytes: a sums the bytes starting from 1, b sums the successive
  // values of a, both modulo 65521. It closes the zlib stream with b in the high half, high byte
  // first.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so longer data is split every 65535 bytes. The "at == 0"
  // part lets empty data through once, which gives the one final block a deflate stream needs.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    // Bit 0 marks the last block and the type bits stay zero for "stored". Length and its
    // complement follow, low byte first: the 6 raw bytes of a 2 x 2 grey picture (two rows of
    // filter byte plus two samples) give 01 06 00 F9 FF.
    z += static_cast<char>(last ? 1 : 0);
    z += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
          static_cast<char>(~n & 0xFF), static_cast<char>((~n >> 8) & 0xFF)};
    z += raw.substr(at, n);
    if (last) break;
  }
  z += be32((b << 16) | a);
  // extra lands between IHDR and IDAT, where PLTE and tRNS have to stand; with both, the caller
  // must put PLTE first.
  return std::string("\x89PNG\r\n\x1a\n", 8) + ihdr(width, height, colour_type, depth, interlace) + extra +
         chunk("IDAT", z) + chunk("IEND", "");
}

// Values from 0 to 255 can be written as they are, zeros included, whereas a string literal passed
// without a length would end at its first zero.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Every pixel, row by row.
std::vector<std::vector<int>> all_pixels(const Image& image) {
  std::vector<std::vector<int>> out;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) out.push_back(pixel(image, x, y));
  }
  return out;
}

// A file written by OpenCV's own encoder (BMP, TIFF).
std::string opencv_file(const std::string& ext, const Image& image) {
  cv::Mat bgr;
  // OpenCV's encoders expect blue first. Anything but RGBA is taken as three-channel RGB, so a
  // grey picture cannot be passed here.
  cv::cvtColor(image.pixels, bgr, image.mode == Mode::RGBA ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGB2BGR);
  std::vector<uchar> out;
  cv::imencode(ext, bgr, out);
  return std::string(out.begin(), out.end());
}

// ---------------------------------------------------------------- JPEG helpers

// A picture of blocks of solid colour, 16 pixels each, so a JPEG keeps the
// colour at every block's centre.
Image blocks(const std::vector<std::vector<cv::Scalar>>& grid) {
  // The column count comes from the first row, so the grid must have at least one row and all rows
  // must be equally long. Sixteen pixels are two 8 x 8 JPEG blocks, or one when chroma is stored
  // at half size, so neighbouring colours do not share a coded block.
  const int rows = static_cast<int>(grid.size());
  const int cols = static_cast<int>(grid[0].size());
  Image image = Image::blank(cols * 16, rows * 16, Mode::RGB);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      image.pixels(cv::Rect(c * 16, r * 16, 16, 16)).setTo(grid[r][c]);
    }
  }
  return image;
}

// Sets EXIF and XMP orientation (and a maker entry that must survive).
void tag_orientation(const fs::path& path, int orientation) {
  // Rewrites the file in place, so it must already exist in a format whose metadata Exiv2 can
  // write. Reading the metadata first keeps the entries already there when everything is written
  // back.
  auto file = Exiv2::ImageFactory::open(path.string());
  file->readMetadata();
  file->exifData()["Exif.Image.Make"] = "Kelvaro test";
  // The cast selects Exif's 16-bit unsigned type, the one the orientation entry is defined with; a
  // plain int would be stored as a different type.
  file->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
  // The same orientation goes into XMP as a second copy, so tests can check that both copies
  // disappear together. Xmp.dc.format is the XMP entry that has to outlive it.
  file->xmpData()["Xmp.tiff.Orientation"] = std::to_string(orientation);
  file->xmpData()["Xmp.dc.format"] = "image/jpeg";
  file->writeMetadata();
}

// The blob has to begin with the TIFF byte-order mark, as ExifParser::decode expects, and not with
// the "Exif" prefix that a JPEG segment puts in front of it.
Exiv2::ExifData exif_of(const std::string& blob) {
  Exiv2::ExifData data;
  Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(blob.data()),
                            static_cast<uint32_t>(blob.size()));
  return data;
}

bool has_key(const Exiv2::ExifData& data, const char* key) {
  return data.findKey(Exiv2::ExifKey(key)) != data.end();
}

// A smooth, photo-like picture with some fine texture.
Image photo_like(int width, int height) {
  // The values are pure functions of x, y and the size, so two calls with the same size give
  // identical pictures. The texture stays within 20 either way; the first channel therefore runs
  // from about 20 to 230, and saturate_cast clamps wherever a channel would leave 0 to 255.
  Image image = Image::blank(width, height, Mode::RGB);
  for (int y = 0; y < height; ++y) {
    auto* p = image.pixels.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double texture = 12 * std::sin(x * 0.35) * std::sin(y * 0.27) +
                             8 * std::sin((x + 2 * y) * 0.09);
      p[x] = cv::Vec3b(cv::saturate_cast<uint8_t>(40 + 170 * u + texture),
                       cv::saturate_cast<uint8_t>(200 - 120 * v + 60 * std::sin(6 * u * v) + texture),
                       cv::saturate_cast<uint8_t>(90 + 80 * std::cos(5 * u) * std::sin(4 * v) - texture));
    }
  }
  return image;
}

// The result is in decibels for a peak of 255, higher meaning closer; both matrices must have the
// same size and type.
double psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

// ---------------------------------------------------------------- HEIF helpers

// A 64 x 48 HEIC, left half red and right half blue; exif, when given, is
// stored beside it.
std::string make_heic(const std::string& exif = "") {
  // The colours meet at x = 32. Tests sample at x = 8 and x = 56, 24 pixels from that edge, where
  // lossy coding of the edge does not reach the sample.
  const int w = 64, h = 48;
  Image picture = Image::blank(w, h, Mode::RGB, cv::Scalar(20, 30, 220));
  picture.pixels(cv::Rect(0, 0, w / 2, h)).setTo(cv::Scalar(220, 30, 20));
  return testing::heic_bytes(picture, exif, 90);
}

// Gives the tests one place for their files, the root() of TempHomeTest. Many cases write the same
// name again, so each file is opened before the next case overwrites it.
class DecodeTest : public testing::TempHomeTest {
 protected:
  fs::path dir() const { return root(); }
};

// ---------------------------------------------------------------- formats

TEST_F(DecodeTest, OpensEveryFormatInItsMode) {
  const cv::Scalar red(200, 30, 40), blue(20, 40, 210);
  Image rgb = blocks({{red, blue}});
  Image rgba = convert(rgb, Mode::RGBA);
  rgba.pixels(cv::Rect(16, 0, 16, 16)).setTo(cv::Scalar(20, 40, 210, 0));  // colour under transparency

  // PLTE holds three bytes per entry, so index 0 is 200, 30, 40 and index 1 is 20, 40, 210. A tRNS
  // chunk after it lists one alpha per index: 255 and 0 make the second colour fully transparent
  // and turn the expected mode into RGBA.
  const std::string palette = chunk("PLTE", bytes({200, 30, 40, 20, 40, 210}));
  const std::vector<std::string> index_rows(2, bytes({0, 1}));
  const std::vector<std::string> grey_rows(2, bytes({10, 240}));

  // Lossless formats get tolerance 0, lossy ones 3 to 8. The grey JPEG values are the usual luma
  // of the two colours: 0.299 x 200 + 0.587 x 30 + 0.114 x 40 is about 82, and the same sum for
  // 20, 40, 210 is about 53.
  const struct {
    const char* name;
    std::string file;
    Mode mode;
    std::vector<int> left, right;  // pixels at the left and right end of the top row
    int tol;
  } cases[] = {
      {"rgb.jpg", encode_jpeg(rgb, {.quality = 95}), Mode::RGB, {200, 30, 40}, {20, 40, 210}, 6},
      {"grey.jpg", encode_jpeg(convert(rgb, Mode::L), {.quality = 95}), Mode::L, {82}, {53}, 3},
      {"rgb.png", encode_png(rgb), Mode::RGB, {200, 30, 40}, {20, 40, 210}, 0},
      {"rgba.png", encode_png(rgba), Mode::RGBA, {200, 30, 40, 255}, {20, 40, 210, 0}, 0},
      {"grey.png", png_file(2, 2, 0, grey_rows), Mode::L, {10}, {240}, 0},
      {"grey-alpha.png", png_file(2, 2, 4, std::vector<std::string>(2, bytes({10, 255, 240, 0}))),
       Mode::LA, {10, 255}, {240, 0}, 0},
      {"palette.png", png_file(2, 2, 3, index_rows, palette), Mode::RGB, {200, 30, 40},
       {20, 40, 210}, 0},
      {"palette-alpha.png", png_file(2, 2, 3, index_rows, palette + chunk("tRNS", bytes({255, 0}))),
       Mode::RGBA, {200, 30, 40, 255}, {20, 40, 210, 0}, 0},
      // WebP may change the colour under fully transparent pixels.
      {"rgba.webp", encode_webp(rgba, 95), Mode::RGBA, {200, 30, 40, 255}, {-1, -1, -1, 0}, 8},
      {"rgb.webp", encode_webp(rgb, 95), Mode::RGB, {200, 30, 40}, {20, 40, 210}, 8},
      {"rgb.bmp", opencv_file(".bmp", rgb), Mode::RGB, {200, 30, 40}, {20, 40, 210}, 0},
      {"rgba.tif", opencv_file(".tif", rgba), Mode::RGBA, {200, 30, 40, 255}, {20, 40, 210, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / c.name, c.file);
    const Image image = open_image(dir() / c.name);
    EXPECT_EQ(image.mode, c.mode) << mode_name(image.mode);
    // ASSERT leaves the whole test, so a wrong channel count also stops the cases after it; the
    // EXPECT lines let the loop go on.
    ASSERT_EQ(image.pixels.channels(), channels(c.mode));
    EXPECT_TRUE(near(pixel(image, 0, 0), c.left, c.tol));
    EXPECT_TRUE(near(pixel(image, image.width() - 1, 0), c.right, c.tol));
  }
}

TEST_F(DecodeTest, PngSampleLayoutsComeBackAsEightBitsInTheirMode) {
  const std::string palette = chunk("PLTE", bytes({200, 30, 40, 20, 40, 210}));
  // 16-bit samples keep their high byte and are not rounded: 0x0AFF is expected as 10, though
  // scaling by 1/257 would round to 11. Packed samples are read from the high bits down, so 0b101
  // at one bit gives 255, 0, 255, and the 4-bit bytes 0x10 0x00 give indices 1, 0, 0. tRNS values
  // for grey and colour are 16 bits wide, hence the zero before each.
  const struct {
    const char* name;
    std::string file;
    Mode mode;
    int width, height;
    std::vector<std::vector<int>> pixels;  // row by row
  } cases[] = {
      {"grey with a transparent shade",
       png_file(2, 1, 0, {bytes({10, 240})}, chunk("tRNS", bytes({0, 240}))), Mode::LA, 2, 1,
       {{10, 255}, {240, 0}}},
      {"colour with a transparent colour",
       png_file(2, 1, 2, {bytes({200, 30, 40, 20, 40, 210})}, chunk("tRNS", bytes({0, 20, 0, 40, 0, 210}))),
       Mode::RGBA, 2, 1, {{200, 30, 40, 255}, {20, 40, 210, 0}}},
      {"16-bit grey", png_file(2, 1, 0, {bytes({10, 0xFF, 240, 0})}, "", 16), Mode::L, 2, 1, {{10}, {240}}},
      {"16-bit colour and alpha",
       png_file(1, 1, 6, {bytes({200, 1, 30, 2, 40, 3, 128, 4})}, "", 16), Mode::RGBA, 1, 1,
       {{200, 30, 40, 128}}},
      {"1-bit grey", png_file(3, 1, 0, {bytes({0b10100000})}, "", 1), Mode::L, 3, 1, {{255}, {0}, {255}}},
      {"4-bit palette", png_file(3, 1, 3, {bytes({0x10, 0x00})}, palette, 4), Mode::RGB, 3, 1,
       {{20, 40, 210}, {200, 30, 40}, {200, 30, 40}}},
      // Adam7 passes of a 2 x 2 picture: 1 has (0, 0), 6 has (1, 0), 7 has the second row.
      {"interlaced", png_file(2, 2, 0, {bytes({10}), bytes({240}), bytes({60, 90})}, "", 8, 1), Mode::L, 2,
       2, {{10}, {240}, {60}, {90}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / "layout.png", c.file);
    const Image image = open_image(dir() / "layout.png");
    EXPECT_EQ(image.mode, c.mode) << mode_name(image.mode);
    ASSERT_EQ(image.width(), c.width);
    ASSERT_EQ(image.height(), c.height);
    EXPECT_EQ(all_pixels(image), c.pixels);
  }
}

// The name has Arabic letters, a space and two endings, both of which may mislead, while the
// content is a PNG. The picture has to be recognised by its bytes.
TEST_F(DecodeTest, CameraNamesAndArabicNamesOpenWhateverTheEnding) {
  const Image rgb = blocks({{cv::Scalar(250, 250, 250)}});
  const fs::path path = dir() / "صورة العيد.PNG.jpeg";  // really a PNG
  write_bytes(path, encode_png(rgb));
  const Image image = open_image(path);
  EXPECT_EQ(image.width(), 16);
  EXPECT_EQ(pixel(image, 3, 3), (std::vector<int>{250, 250, 250}));
}

TEST_F(DecodeTest, PixelsNoLongerReferToTheFile) {
  write_bytes(dir() / "a.png", encode_png(blocks({{cv::Scalar(1, 2, 3)}})));
  const Image image = open_image(dir() / "a.png");
  // On Linux a mapped file stays readable after its name is removed, so the pixel comparison alone
  // would not prove a copy; the check of u below adds to it.
  fs::remove(dir() / "a.png");
  // cv::Mat leaves u null when it merely wraps memory someone else owns, so a non-null u means the
  // buffer is counted and held by the Mat.
  EXPECT_TRUE(image.pixels.u != nullptr) << "the pixels own their memory";
  EXPECT_EQ(pixel(image, 15, 15), (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------- failures

TEST_F(DecodeTest, FailuresNameTheFileInArabic) {
  write_bytes(dir() / "ملاحظات.jpg", "ده مش صورة خالص");
  write_bytes(dir() / "empty.png", "");
  // Forty bytes hold the 8-byte signature, the 25-byte IHDR chunk and 7 bytes of the next chunk,
  // so format and size are known but no pixel data is. That must read as a damaged picture, not as
  // "not a picture".
  write_bytes(dir() / "cut.png", encode_png(blocks({{cv::Scalar(1, 2, 3)}})).substr(0, 40));
  fs::create_directory(dir() / "folder.png");

  // The messages carry the file name alone, without its directory. Five causes map to four texts:
  // missing, not a picture (also for an empty file), damaged, and unreadable, which is what a
  // folder gives.
  EXPECT_EQ(error_of(dir() / "مفقودة.jpg"), "الملف مش موجود: مفقودة.jpg");
  EXPECT_EQ(error_of(dir() / "ملاحظات.jpg"), "الملف ده مش صورة: ملاحظات.jpg");
  EXPECT_EQ(error_of(dir() / "empty.png"), "الملف ده مش صورة: empty.png");
  EXPECT_EQ(error_of(dir() / "cut.png"), "الصورة دي ناقصة أو بايظة: cut.png");
  EXPECT_EQ(error_of(dir() / "folder.png"), "مقدرناش نقرا الملف: folder.png");
}

// BMP, RIFF and "II" TIFF numbers go low byte first, unlike the be32 values of PNG. Bits above the
// low 16 are dropped, so callers may pass a wider number.
std::string le16(uint32_t v) { return bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF)}); }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A real JPEG whose frame header is changed to claim width x height, cut
// after the scan header so no pixel data follows.
std::string jpeg_claiming(uint16_t width, uint16_t height) {
  std::string jpeg = encode_jpeg(Image::blank(16, 16, Mode::RGB));
  // After the marker come a 2-byte length and the 1-byte precision, so height sits at +5 and width
  // at +7, height first. For 20000 x 10000 the four bytes become 27 10 4E 20. The search is for a
  // baseline frame header, FF C0.
  const size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  const size_t sos = jpeg.find("\xFF\xDA");
  // The length counts its own two bytes but not the marker, so sos + 2 + length is the first byte
  // after the scan header, where coded data would begin.
  const size_t length = (static_cast<uint8_t>(jpeg[sos + 2]) << 8) | static_cast<uint8_t>(jpeg[sos + 3]);
  return jpeg.substr(0, sos + 2 + length);
}

TEST_F(DecodeTest, HugePicturesAreRefusedFromTheirHeader) {
  // A 14-byte file header plus a 40-byte info header puts the pixels at 54. The negative height
  // means rows stored top down, so the pixel count has to use its absolute value: 20000 x 10000 is
  // 200 megapixels.
  const std::string bmp = "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(20000) +
                          le32(static_cast<uint32_t>(-10000)) + le16(1) + le16(24) + le32(0) +
                          le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
  // VP8X stores each side minus one in three bytes, hence 19999 and 9999. The RIFF size of 22
  // counts "WEBP" (4), the chunk header (8) and the chunk data (10).
  const std::string webp = "RIFF" + le32(22) + "WEBPVP8X" + le32(10) + le32(0) +
                           le32(19999).substr(0, 3) + le32(9999).substr(0, 3);
  // One directory at offset 8 with two entries: width as a 32-bit value and height as a 16-bit
  // one, which fills the first half of its 4-byte field and is padded with zero. The last le32(0)
  // says no further directory follows. Nothing describes any pixel data, so a refusal by size can
  // only come from these two entries.
  const std::string tiff = std::string("II*\0", 4) + le32(8) + le16(2) +  //
                           le16(256) + le16(4) + le32(1) + le32(20000) +  //
                           le16(257) + le16(3) + le32(1) + le16(10000) + le16(0) + le32(0);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"big.png", std::string("\x89PNG\r\n\x1a\n", 8) + ihdr(20000, 10000, 2)},
      {"big.jpg", jpeg_claiming(20000, 10000)},
      {"big.bmp", bmp},
      {"big.webp", webp},
      {"big.tif", tiff},
  };
  for (const auto& c : cases) {
    write_bytes(dir() / c.name, c.file);
    EXPECT_EQ(error_of(dir() / c.name),
              std::string("الصورة كبيرة أوي (200 ميجابكسل): ") + c.name);
  }
}

TEST_F(DecodeTest, PicturesInFormatsNotReadHereSayWhich) {
  // Each file is little more than the mark its format begins with, followed by filler. The message
  // must name the format found in the bytes, so these files need no valid picture behind the mark.
  const struct {
    const char* name;
    std::string file;
    const char* format;
  } cases[] = {
      {"anim.gif", "GIF89a" + le16(10) + le16(10) + std::string(20, '\0'), "GIF"},
      {"favicon.ico", bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0}) + std::string(20, '\0'), "ICO"},
      {"layers.psd", "8BPS" + std::string(30, '\0'), "PSD"},
      {"scan.jp2", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12) + std::string(20, '\0'), "JPEG 2000"},
      {"icon.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "SVG"},
      {"grey.pgm", "P5\n2 2\n255\n" + std::string(4, '\x80'), "PNM"},
  };
  for (const auto& c : cases) {
    write_bytes(dir() / c.name, c.file);
    EXPECT_EQ(error_of(dir() / c.name), std::string("صيغة ") + c.format + " مش مدعومة: " + c.name);
  }
  // Text that merely starts like one is still no picture.
  write_bytes(dir() / "notes.jpg", "BMW and GIF are words\n");
  // The text begins with BM, the two letters a bitmap starts with, and is named .jpg; neither may
  // be enough to call it a damaged picture.
  EXPECT_EQ(error_of(dir() / "notes.jpg"), "الملف ده مش صورة: notes.jpg");
}

// The peak memory of this process so far, in bytes.
long long peak_bytes() {
  // VmHWM is the largest resident size the process has reached, given in kB, hence the factor
  // 1024. stoll skips the blanks after the label and stops at the unit. Where this file or line
  // does not exist the result is -1 and the caller leaves its check out.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

TEST_F(DecodeTest, FilesAreJudgedByTheirFirstBytesBeforeTheRestIsRead) {
  // Sparse files: 3 GiB on paper, nothing on disk. Reading either whole
  // would take 3 GiB of memory.
  const long long size = 3LL << 30;
  const fs::path film = dir() / "film.jpg", huge = dir() / "huge.png";
  // The literal is split because in "\x20ftyp" the f would be read as another hex digit. The bytes
  // are a box size of 32, the type ftyp and the brand isom, which marks a film and not a HEIF
  // picture.
  write_bytes(film, std::string("\0\0\0\x20" "ftypisom", 12));
  fs::resize_file(film, size);
  // 4000 x 3000 is 12 megapixels, far below the 200 megapixels refused elsewhere, so this file has
  // to be refused for its length and not for its picture size.
  write_bytes(huge, std::string("\x89PNG\r\n\x1a\n", 8) + ihdr(4000, 3000, 2));
  fs::resize_file(huge, size);
  EXPECT_EQ(error_of(film), "الملف ده مش صورة: film.jpg");
  EXPECT_EQ(error_of(huge), "الملف كبير أوي (أكتر من 1 جيجا): huge.png");
  // The figure covers the process since it started, earlier tests included, so the limit is a
  // coarse 1 GiB, still well below the 3 GiB that reading either file whole would take.
  if (peak_bytes() > 0) {
    EXPECT_LT(peak_bytes(), 1LL << 30);
  }
}

// ---------------------------------------------------------------- BMP

// A Windows bitmap: the file header, an info header of header_size bytes
// (12, 40, 108 or 124; the later ones carry masks), then after (bit fields
// or a palette) and the rows exactly as given.
std::string bmp_file(uint32_t header_size, int32_t width, int32_t height, int bits, uint32_t compression,
                     const std::string& after, const std::string& rows,
                     const std::array<uint32_t, 4>& masks = {}) {
  // Each of the two branches must end with info exactly header_size bytes long, because the pixel
  // offset below is computed from info.size().
  std::string info;
  if (header_size == 12) {
    info = le32(12) + le16(static_cast<uint32_t>(width)) + le16(static_cast<uint32_t>(height)) + le16(1) +
           le16(static_cast<uint32_t>(bits));
  } else {
    // 2835 pixels per metre is about 72 per inch. The two zeros at the end are the palette counts;
    // zero means as many entries as the bit depth allows.
    info = le32(header_size) + le32(static_cast<uint32_t>(width)) + le32(static_cast<uint32_t>(height)) +
           le16(1) + le16(static_cast<uint32_t>(bits)) + le32(compression) +
           le32(static_cast<uint32_t>(rows.size())) + le32(2835) + le32(2835) + le32(0) + le32(0);
    if (header_size > 40) {
      // Masks are written only into the longer headers. With a 40-byte header they stand after it,
      // so the caller passes them in after, and the masks argument has no effect.
      for (uint32_t m : masks) info += le32(m);
      info.resize(header_size, '\0');
    }
  }
  // With a 40-byte header and a palette of four 4-byte entries the rows start at 14 + 40 + 16 =
  // 70. after therefore has to contain everything between header and rows, and nothing else.
  const auto offset = static_cast<uint32_t>(14 + info.size() + after.size());
  return "BM" + le32(offset + static_cast<uint32_t>(rows.size())) + le32(0) + le32(offset) + info + after + rows;
}

TEST_F(DecodeTest, BmpVariantsComeBackInTheirMode) {
  // The picture  P Q   (2 x 2; some cases use only the top row)
  //              R S
  const std::vector<int> P = {200, 30, 40}, Q = {20, 40, 210}, R = {5, 6, 7}, S = {250, 240, 230};
  // Bitmaps store blue first, both in 24-bit rows and in palette entries; a palette entry has a
  // fourth byte, added below as '\0'.
  auto bgr = [](const std::vector<int>& c) { return bytes({c[2], c[1], c[0]}); };
  const std::string palette = bgr(P) + '\0' + bgr(Q) + '\0' + bgr(R) + '\0' + bgr(S) + '\0';
  // Rows are padded to a multiple of four bytes: two 24-bit pixels take 6, so 2 more are needed.
  const std::string pad2(2, '\0');
  const std::string rows24_bottom_up = bgr(R) + bgr(S) + pad2 + bgr(P) + bgr(Q) + pad2;
  const std::string rows24_top_down = bgr(P) + bgr(Q) + pad2 + bgr(R) + bgr(S) + pad2;
  const std::vector<std::vector<int>> PQRS = {P, Q, R, S};
  auto with_alpha = [](std::vector<int> c, int a) {
    c.push_back(a);
    return c;
  };
  constexpr uint32_t RGB = 0, RLE8 = 1, RLE4 = 2, FIELDS = 3;
  // In the order red, green, blue, alpha. Stored low byte first, these masks put the bytes in
  // memory as blue, green, red, alpha, so bgr(P) plus one alpha byte is a whole pixel.
  const std::array<uint32_t, 4> argb = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};

  // Narrow channels are scaled to 255 and rounded: 10 of 31 gives 82, 16 of 31 gives 132, 32 of 63
  // gives 130 and 1 of 31 gives 8. Indexed rows are bottom-up: in the 1-bit case 0x80 is the lower
  // row, indices 1, 0, and 0x40 the upper one, indices 0, 1, which gives P, Q, Q, P.
  const struct {
    const char* name;
    std::string file;
    Mode mode;
    int width, height;
    std::vector<std::vector<int>> pixels;  // row by row
  } cases[] = {
      {"24-bit bottom-up", bmp_file(40, 2, 2, 24, RGB, "", rows24_bottom_up), Mode::RGB, 2, 2, PQRS},
      {"24-bit top-down", bmp_file(40, 2, -2, 24, RGB, "", rows24_top_down), Mode::RGB, 2, 2, PQRS},
      {"24-bit, OS/2 header", bmp_file(12, 2, 2, 24, RGB, "", rows24_bottom_up), Mode::RGB, 2, 2, PQRS},
      // Four palette entries stored where 256 could be.
      {"8-bit palette", bmp_file(40, 2, 2, 8, RGB, palette, bytes({2, 3, 0, 0, 0, 1, 0, 0})), Mode::RGB,
       2, 2, PQRS},
      {"4-bit palette", bmp_file(40, 2, 2, 4, RGB, palette, bytes({0x23, 0, 0, 0, 0x01, 0, 0, 0})),
       Mode::RGB, 2, 2, PQRS},
      {"1-bit palette", bmp_file(40, 2, 2, 1, RGB, palette.substr(0, 8), bytes({0x80, 0, 0, 0, 0x40, 0, 0, 0})),
       Mode::RGB, 2, 2, {P, Q, Q, P}},
      {"16-bit 5-5-5", bmp_file(40, 2, 1, 16, RGB, "", le16(31 << 10 | 10) + le16(16 << 5 | 31)), Mode::RGB,
       2, 1, {{255, 0, 82}, {0, 132, 255}}},
      {"16-bit 5-6-5 bit fields",
       bmp_file(40, 2, 1, 16, FIELDS, le32(0xF800) + le32(0x07E0) + le32(0x001F),
                le16(31u << 11 | 63u << 5) + le16(32 << 5 | 1)),
       Mode::RGB, 2, 1, {{255, 255, 0}, {0, 130, 8}}},
      {"32-bit, fourth byte unused", bmp_file(40, 2, 1, 32, RGB, "", bgr(P) + '\x55' + bgr(Q) + '\x55'),
       Mode::RGB, 2, 1, {P, Q}},
      {"32-bit V5 with alpha", bmp_file(124, 2, 1, 32, FIELDS, "", bgr(P) + '\xFF' + bgr(Q) + '\0', argb),
       Mode::RGBA, 2, 1, {with_alpha(P, 255), with_alpha(Q, 0)}},
      // Many programs leave the alpha bytes at zero: the picture is opaque.
      {"32-bit V5, alpha all zero", bmp_file(124, 2, 1, 32, FIELDS, "", bgr(P) + '\0' + bgr(Q) + '\0', argb),
       Mode::RGB, 2, 1, {P, Q}},
      {"32-bit V4, red in the low byte",
       bmp_file(108, 2, 1, 32, FIELDS, "", bytes({200, 30, 40, 0, 20, 40, 210, 0}), {0xFF, 0xFF00, 0xFF0000, 0}),
       Mode::RGB, 2, 1, {P, Q}},
      // Bottom row: 3 indices as they are (and a pad byte), end of row. Top
      // row: one pixel of index 1, then the end: the rest keep index 0.
      {"RLE8", bmp_file(40, 3, 2, 8, RLE8, palette, bytes({0, 3, 2, 3, 1, 0, 0, 0, 1, 1, 0, 1})), Mode::RGB,
       3, 2, {Q, P, P, R, S, Q}},
      // Bottom row: a run of 3 alternating 2 and 3, end of row. Top row: 3
      // indices as they are (0, 1, 2), end of picture.
      {"RLE4", bmp_file(40, 3, 2, 4, RLE4, palette, bytes({3, 0x23, 0, 0, 0, 3, 0x01, 0x20, 0, 1})),
       Mode::RGB, 3, 2, {P, Q, R, R, S, R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / "variant.bmp", c.file);
    const Image image = open_image(dir() / "variant.bmp");
    EXPECT_EQ(image.mode, c.mode) << mode_name(image.mode);
    ASSERT_EQ(image.width(), c.width);
    ASSERT_EQ(image.height(), c.height);
    EXPECT_EQ(all_pixels(image), c.pixels);
  }

  // Compression 4 means the rows are a whole JPEG stream. The answer must be that there is no
  // reader for the format, not that the picture is damaged.
  write_bytes(dir() / "jpeg-inside.bmp", bmp_file(40, 2, 1, 0, 4, "", "\xFF\xD8\xFF"));
  EXPECT_EQ(error_of(dir() / "jpeg-inside.bmp"), "مفيش قارئ للصيغة دي: jpeg-inside.bmp");
}

// A pixel offset that points into the palette the header declares would
// read palette bytes as pixels, every row shifted: a damaged picture. (A
// palette shorter than its bit depth allows, with no count given, ends
// where the pixels begin and is read.) The OS/2 2.x header cut to its first
// 16 bytes, the rest taken as zero, is read.
TEST_F(DecodeTest, BmpPixelOffsetsInsideThePaletteAreDamagedAndShortOs2HeadersRead) {
  // Entry i is stored as blue i, green 255 - i, red 100, so an index can be told from its colour:
  // entry 30 comes back as 100, 225, 30. All 256 entries take 1024 bytes and end at file offset 14
  // + 40 + 1024 = 1078.
  const std::string palette256 = [] {
    std::string p;
    for (int i = 0; i < 256; ++i) p += bytes({i, 255 - i, 100, 0});
    return p;
  }();
  const std::string rows = bytes({10, 200, 0, 0, 30, 40, 0, 0});  // 2 x 2, 8-bit
  struct Case {
    const char* name;
    std::string file;
    const char* error;  // nothing when it opens
  };
  std::string counted = bmp_file(40, 2, 2, 8, 0, palette256, rows);
  // The count field lies 32 bytes into the info header, so at file offset 14 + 32 = 46.
  counted.replace(46, 4, le32(256));  // the palette's count given
  std::string into_counted = counted;
  // Offset 10 holds the start of the pixels. The new value, 654, lies 600 bytes into a palette
  // that the header says has 256 entries and so ends at 1078.
  into_counted.replace(10, 4, le32(14 + 40 + 600));
  std::string into_implied = bmp_file(40, 2, 2, 8, 0, palette256, rows);
  // Here the count stays zero and the pixels are said to start at 94, ten entries into the
  // palette, though the file still holds all 256 entries.
  into_implied.replace(10, 4, le32(14 + 40 + 4 * 10));
  // OS/2 2.x, 16 bytes: size, width, height (32 bits each), planes, bits.
  const std::string os2_16 = [&] {
    // The header ends right after the bit count, so the pixels begin at 14 + 16 = 30 and there is
    // no compression field to read. The rows are bottom-up, blue first, with two pad bytes each.
    const std::string info = le32(16) + le32(2) + le32(2) + le16(1) + le16(24);
    const std::string pixels = bytes({7, 6, 5, 230, 240, 250, 0, 0, 40, 30, 200, 210, 40, 20, 0, 0});
    const uint32_t offset = 14 + 16;
    return "BM" + le32(offset + static_cast<uint32_t>(pixels.size())) + le32(0) + le32(offset) + info + pixels;
  }();
  const Case cases[] = {
      {"counted.bmp", counted, nullptr},
      {"into counted.bmp", into_counted, "الصورة دي ناقصة أو بايظة: into counted.bmp"},
      {"into implied.bmp", into_implied, "الصورة دي ناقصة أو بايظة: into implied.bmp"},
      {"os2.bmp", os2_16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / c.name, c.file);
    // Cases with an error stop here; the other two have their size checked in the loop and their
    // pixels after it, where both files are opened once more.
    if (c.error != nullptr) {
      EXPECT_EQ(error_of(dir() / c.name), c.error);
      continue;
    }
    const Image image = open_image(dir() / c.name);
    ASSERT_EQ(image.width(), 2);
    ASSERT_EQ(image.height(), 2);
  }
  const Image os2 = open_image(dir() / "os2.bmp");
  EXPECT_EQ(all_pixels(os2), (std::vector<std::vector<int>>{{200, 30, 40}, {20, 40, 210}, {5, 6, 7}, {250, 240, 230}}));
  const Image indexed = open_image(dir() / "counted.bmp");
  EXPECT_EQ(all_pixels(indexed)[0], (std::vector<int>{100, 225, 30}));  // bottom-up: entry 30 at the top left
}

// Every byte of a bitmap's headers and palette set to values that break
// sizes and offsets: each file opens or is refused, and nothing reads past it.
TEST_F(DecodeTest, DamagedBmpHeadersAreRefusedOrRead) {
  const std::string palette = bytes({40, 30, 200, 0, 210, 40, 20, 0});
  const std::array<uint32_t, 4> argb = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  // Three different paths through a bitmap: a palette with plain rows, a long header with alpha
  // masks, and RLE4 data.
  const std::string files[] = {
      bmp_file(40, 3, 2, 8, 0, palette, bytes({0, 1, 0, 0, 1, 0, 1, 0})),
      bmp_file(124, 2, 2, 32, 3, "", std::string(16, '\x7F'), argb),
      bmp_file(40, 3, 2, 4, 2, palette, bytes({3, 0x01, 0, 0, 0, 2, 0x10, 0, 0, 1})),
  };
  for (const std::string& file : files) {
    // Each round starts from a fresh copy, so exactly one byte differs from a good file. The loop
    // ends four bytes before the end of the file and so also covers a part of the rows.
    for (size_t at = 0; at < file.size() - 4; ++at) {
      // The values are the ends of the byte's range, one, and the two on either side of the sign
      // bit: 0x80 or 0xFF in the top byte of a size turns it negative when read as signed.
      for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        std::string damaged = file;
        damaged[at] = static_cast<char>(value);
        write_bytes(dir() / "damaged.bmp", damaged);
        try {
          // Both outcomes are accepted, a non-empty picture or an ImageError. Any other exception
          // leaves the loop and fails the test.
          const Image image = open_image(dir() / "damaged.bmp");
          EXPECT_FALSE(image.empty());
        } catch (const ImageError&) {
        }
      }
    }
  }
}

// ---------------------------------------------------------------- TIFF

struct TiffLayout {
  // The tables fill this struct by position, so a new field belongs at the end; one put in between
  // would shift the values of the existing cases.
  uint16_t photometric, samples, bits;
  uint16_t planar = PLANARCONFIG_CONTIG;
  int extra = -1;        // the meaning of the last sample, when it is an extra one
  uint32_t tile = 0;     // tile side; 0 for strips
  bool palette = false;  // entry 0 is (200, 30, 40), entry 1 (20, 40, 210), the rest black
  bool big = false;      // BigTIFF
};

// A TIFF of width x height written by libtiff, as bytes. samples: in file
// order (rows of pixels, or plane after plane), 16-bit ones native-endian as
// libtiff writes them.
std::string tiff_file(const fs::path& dir, int width, int height, const TiffLayout& layout,
                      const std::string& samples) {
  // libtiff writes to a path, so the picture makes a detour through a file in dir that is removed
  // again. The name is fixed: two calls at once in the same directory would overwrite each other.
  const fs::path path = dir / "written.tif";
  TIFF* tif = TIFFOpen(path.c_str(), layout.big ? "w8" : "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
  if (layout.extra >= 0) {
    const uint16_t extra = static_cast<uint16_t>(layout.extra);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (layout.palette) {
    // A colour map has one entry per possible sample value, so 256 fits 8-bit samples only. Its
    // entries are 16 bits wide, and multiplying by 257 maps 255 exactly to 65535.
    std::vector<uint16_t> red(256), green(256), blue(256);
    red[0] = 200 * 257, green[0] = 30 * 257, blue[0] = 40 * 257;
    red[1] = 20 * 257, green[1] = 40 * 257, blue[1] = 210 * 257;
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  // The bytes one pixel takes within a stored row: a single sample when the planes are separate,
  // otherwise all of them. Three 16-bit samples side by side take 6.
  const size_t pixel = layout.planar == PLANARCONFIG_SEPARATE ? layout.bits / 8
                                                              : size_t{layout.samples} * layout.bits / 8;
  const size_t row = pixel * static_cast<size_t>(width);
  // libtiff's write calls take a non-const buffer, so they are given a copy and not the caller's
  // string.
  std::string data = samples;
  if (layout.tile != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
    // One tile has to hold the whole picture, since only the tile at 0, 0 is written. Rows are
    // copied at the tile's own stride: a 2 x 1 RGB picture in a tile of side 16 fills the first 6
    // of 768 bytes and the rest stays zero.
    std::string tile(layout.tile * layout.tile * pixel, '\0');
    for (int y = 0; y < height; ++y) tile.replace(y * layout.tile * pixel, row, data.substr(y * row, row));
    TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
  } else {
    const int planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    for (int s = 0; s < planes; ++s) {
      for (int y = 0; y < height; ++y) {
        // Plane s starts after s x height rows, so the samples must come plane after plane. With
        // samples side by side there is one pass and s stays 0.
        TIFFWriteScanline(tif, data.data() + (static_cast<size_t>(s) * height + y) * row, y,
                          static_cast<uint16_t>(s));
      }
    }
  }
  // Closing writes the directory, so the file is complete only after this and must not be read
  // back earlier.
  TIFFClose(tif);
  std::string out = file_bytes(path);
  fs::remove(path);
  return out;
}

// 16-bit samples, native-endian.
std::string u16s(std::initializer_list<int> values) {
  // The bytes are copied in the machine's own order because libtiff treats the buffer it is given
  // as native 16-bit numbers.
  std::string s;
  for (int v : values) {
    const auto u = static_cast<uint16_t>(v);
    s.append(reinterpret_cast<const char*>(&u), 2);
  }
  return s;
}

TEST_F(DecodeTest, TiffLayoutsComeBackInTheirMode) {
  // Samples of the form v x 257 have v in both bytes, so they come back as v exactly. Associated
  // alpha is divided out again: 20 with alpha 51 becomes 20 x 255 / 51 = 100. With separate planes
  // 200, 20, 30, 40, 40, 210 reads as reds 200, 20, greens 30, 40 and blues 40, 210. White-is-zero
  // flips the shade: 10 becomes 245.
  const struct {
    const char* name;
    TiffLayout layout;
    std::string samples;  // of a 2 x 1 picture
    Mode mode;
    std::vector<std::vector<int>> pixels;
    int tol;
  } cases[] = {
      {"tiled", {PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, -1, 16}, bytes({200, 30, 40, 20, 40, 210}),
       Mode::RGB, {{200, 30, 40}, {20, 40, 210}}, 0},
      {"grey and alpha", {PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
       bytes({10, 255, 240, 0}), Mode::LA, {{10, 255}, {240, 0}}, 0},
      // Colour stored weighted by its alpha (51 = 255 / 5).
      {"associated alpha", {PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_CONTIG, EXTRASAMPLE_ASSOCALPHA},
       bytes({200, 30, 40, 255, 20, 40, 10, 51}), Mode::RGBA, {{200, 30, 40, 255}, {100, 200, 50, 51}}, 0},
      {"16-bit", {PHOTOMETRIC_RGB, 3, 16}, u16s({200 * 257, 30 * 257, 40 * 257, 20 * 257, 40 * 257, 210 * 257}),
       Mode::RGB, {{200, 30, 40}, {20, 40, 210}}, 0},
      {"16-bit with alpha", {PHOTOMETRIC_RGB, 4, 16, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
       u16s({200 * 257, 30 * 257, 40 * 257, 65535, 20 * 257, 40 * 257, 210 * 257, 128 * 257}), Mode::RGBA,
       {{200, 30, 40, 255}, {20, 40, 210, 128}}, 0},
      {"16-bit grey", {PHOTOMETRIC_MINISBLACK, 1, 16}, u16s({10 * 257, 240 * 257}), Mode::L, {{10}, {240}}, 0},
      {"16-bit grey and alpha", {PHOTOMETRIC_MINISBLACK, 2, 16, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
       u16s({10 * 257, 65535, 240 * 257, 128 * 257}), Mode::LA, {{10, 255}, {240, 128}}, 0},
      {"grey and associated alpha, separate planes",
       {PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_SEPARATE, EXTRASAMPLE_ASSOCALPHA}, bytes({10, 20, 255, 51}),
       Mode::LA, {{10, 255}, {100, 51}}, 0},
      {"palette", {PHOTOMETRIC_PALETTE, 1, 8, PLANARCONFIG_CONTIG, -1, 0, true}, bytes({0, 1}), Mode::RGB,
       {{200, 30, 40}, {20, 40, 210}}, 0},
      {"separate planes", {PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_SEPARATE}, bytes({200, 20, 30, 40, 40, 210}),
       Mode::RGB, {{200, 30, 40}, {20, 40, 210}}, 0},
      {"white is zero", {PHOTOMETRIC_MINISWHITE, 1, 8}, bytes({10, 240}), Mode::L, {{245}, {15}}, 0},
      {"BigTIFF", {PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, -1, 0, false, true},
       bytes({200, 30, 40, 20, 40, 210}), Mode::RGB, {{200, 30, 40}, {20, 40, 210}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / "layout.tif", tiff_file(dir(), 2, 1, c.layout, c.samples));
    const Image image = open_image(dir() / "layout.tif");
    EXPECT_EQ(image.mode, c.mode) << mode_name(image.mode);
    ASSERT_EQ(image.width(), 2);
    ASSERT_EQ(image.height(), 1);
    const std::vector<std::vector<int>> got = all_pixels(image);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(near(got[i], c.pixels[i], c.tol)) << "pixel " << i;
  }
}

// A fax page (Group 4) whose coded lines are damaged: libtiff's decoder
// reports bad codes and goes on with a page that is mostly blank, which is
// a damaged picture, never a whole one. The page undamaged opens.
TEST_F(DecodeTest, ADamagedFaxTiffIsADamagedPicture) {
  constexpr int width = 256, height = 96;
  const fs::path path = dir() / "fax.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // The whole page goes into one strip, so offsets[0] and counts[0] further down cover all the
  // coded lines.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  // Black bars of changing width: lines that code to something.
  std::vector<uint8_t> line(width / 8);
  for (int y = 0; y < height; ++y) {
    // At one bit per pixel and white as zero, 0xFF is eight black pixels. In the top row bytes 0
    // to 2 are black and 3 and 4 white, repeating every 40 pixels; adding y moves the bars from
    // line to line. About half the page is black, comfortably over the third asked for below.
    for (int x = 0; x < width / 8; ++x) line[x] = (x * 8 + y) % 40 < 20 ? 0xFF : 0x00;
    TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(tif);
  const std::string whole = file_bytes(path);
  const Image page = open_image(path);
  ASSERT_EQ(page.width(), width);
  EXPECT_GT(cv::countNonZero(page.pixels < 128), width * height / 3) << "the black bars";

  // The coded lines follow the 8-byte header; their second half overwritten.
  tif = TIFFOpen(path.c_str(), "r");
  // TIFFGetField returns pointers into memory the open TIFF owns, so the two numbers are copied
  // out before TIFFClose.
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  const uint64_t offset = offsets[0], count = counts[0];
  TIFFClose(tif);
  ASSERT_GT(count, 16u);
  std::string damaged = whole;
  // The first third of the coded bytes stays as it was and the rest becomes 5A and 00 in turn.
  // Header and directory are untouched, so format and size are still recognised and only the
  // decoding goes wrong.
  for (uint64_t i = count / 3; i < count; ++i) damaged[offset + i] = static_cast<char>(i % 2 ? 0x00 : 0x5A);
  write_bytes(path, damaged);
  EXPECT_EQ(error_of(path), "الصورة دي ناقصة أو بايظة: fax.tif");
}

// ---------------------------------------------------------------- cut short

TEST_F(DecodeTest, CutShortFilesAreDamagedPicturesOnceTheirFormatShows) {
  const Image photo = photo_like(7, 5);
  Image rgba = convert(photo, Mode::RGBA);
  // One translucent pixel, at row 2 and column 3, so that the alpha channel is not uniform.
  rgba.pixels.at<cv::Vec4b>(2, 3)[3] = 90;
  // A row of 7 RGB pixels takes 21 bytes and is padded to 24, which explains the 3 bytes a bitmap
  // may lack. The 12 for PNG are the length, type and CRC of the empty end chunk. A bitmap shows
  // itself after 18 bytes: the 14-byte file header and the 4-byte size of the info header.
  const struct {
    const char* name;
    std::string file;
    size_t unread;  // bytes at the end a decoder may never need
    size_t shows;   // bytes from which the format is known
  } cases[] = {
      {"cut.png", encode_png(rgba), 12, 8},  // the end chunk; the signature
      {"cut.bmp", encode_bmp(photo), 3, 18},  // the padding of the last row; the info header's size
      {"cut.tif", encode_tiff(rgba), 0, 4},
      {"cut-opencv.tif", opencv_file(".tif", photo), 0, 4},
      {"cut.webp", encode_webp(photo, 90), 0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / c.name, c.file);
    EXPECT_FALSE(open_image(dir() / c.name).empty()) << "the whole file opens";
    // Tries each length from an empty file up to one byte short of what the decoder needs. Below
    // c.shows the file must count as no picture, from there on as a damaged one.
    for (size_t n = 0; n + c.unread < c.file.size(); ++n) {
      write_bytes(dir() / c.name, c.file.substr(0, n));
      const std::string said = n < c.shows ? "الملف ده مش صورة: " : "الصورة دي ناقصة أو بايظة: ";
      EXPECT_EQ(error_of(dir() / c.name), said + c.name) << n << " bytes";
    }
  }
}

// A chunk before the pixels that claims almost 2 GB in a file of a few dozen
// bytes: refused as damaged without the memory it claims being taken.
TEST_F(DecodeTest, AChunkClaimingGigabytesIsRefusedWithoutTakingThem) {
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "sPLT", "abCd"}) {
    SCOPED_TRACE(type);
    // The claimed length, 2147483632, is just within the 2^31 - 1 that PNG allows, so it cannot be
    // refused as an illegal number. The whole file has 8 + 25 + 4 + 4 + 12 = 53 bytes.
    const std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + ihdr(1, 1, 0) + be32(0x7FFFFFF0u) + type +
                             std::string(12, 'x');
    write_bytes(dir() / "huge chunk.png", file);
    // The peak is reset after the file has been written and right before the resident size is
    // read, so the difference checked below belongs to the opening. The limit is 16 MiB above the
    // starting size.
    ASSERT_TRUE(testing::reset_peak_memory());
    const size_t before = testing::resident_memory();
    EXPECT_EQ(error_of(dir() / "huge chunk.png"), "الصورة دي ناقصة أو بايظة: huge chunk.png");
    EXPECT_LT(testing::peak_memory(), before + (16u << 20)) << "bytes taken for a chunk that is not there";
  }
}

// A CMYK JPEG as Adobe programs write it: samples stored inverted (255 minus
// the ink), with the Adobe marker, in the given stored colour space; icc,
// when given, in its APP2 markers.
std::string cmyk_jpeg(const std::vector<std::array<int, 4>>& inks, J_COLOR_SPACE stored,
                      const std::string& icc = "") {
  // One 16 x 16 square per ink, side by side, so ink i has its centre at x = 16 i + 8. Pure red,
  // the inks 0, 255, 255, 0, is stored as 255, 0, 0, 255.
  cv::Mat samples(16, 16 * static_cast<int>(inks.size()), CV_8UC4);
  for (size_t i = 0; i < inks.size(); ++i) {
    const auto& ink = inks[i];
    samples(cv::Rect(16 * static_cast<int>(i), 0, 16, 16))
        .setTo(cv::Scalar(255 - ink[0], 255 - ink[1], 255 - ink[2], 255 - ink[3]));
  }
  return testing::jpeg_of(samples, JCS_CMYK, stored, icc, 95);
}

TEST_F(DecodeTest, CmykJpegComesBackAsRgb) {
  // Inks C, M, Y, K: red, blue, half black.
  const std::vector<std::array<int, 4>> inks = {{0, 255, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 128}};
  // The same inks are stored once directly and once as YCCK, where the first three channels are
  // colour-transformed; both must give the same RGB. Half black follows from 255 - 128 = 127 in
  // each channel.
  for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(stored == JCS_CMYK ? "CMYK" : "YCCK");
    write_bytes(dir() / "cmyk.jpg", cmyk_jpeg(inks, stored));
    const Image image = open_image(dir() / "cmyk.jpg");
    ASSERT_EQ(image.mode, Mode::RGB);
    EXPECT_TRUE(near(pixel(image, 8, 8), {255, 0, 0}, 6));
    EXPECT_TRUE(near(pixel(image, 24, 8), {0, 0, 255}, 6));
    EXPECT_TRUE(near(pixel(image, 40, 8), {127, 127, 127}, 6));
  }
}

// A CMYK input profile whose black ink is half as strong as the plain
// formula's: RGB = (1 - C)(1 - K/2) and so on, in Lab through sRGB.
int light_black_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* to_lab) {
  // lcms hands over inks as 0 to 65535. For black 128 of 255 alone, k is about 0.251, so each
  // channel is about 0.749, or 191 of 255.
  const double k = in[3] / 65535.0 / 2;
  double rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = (1 - in[c] / 65535.0) * (1 - k);
  cmsCIELab lab;
  cmsDoTransform(to_lab, rgb, &lab, 1);
  // Writes the 16-bit Lab encoding of version 4 profiles, which agrees with the version set on the
  // profile that receives the table.
  cmsFloat2LabEncoded(out, &lab);
  // A zero result would stop the sampling early.
  return TRUE;
}

std::string light_black_cmyk_icc() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // The formats are doubles because the sampler passes its rgb and lab values as doubles, with RGB
  // in the range 0 to 1.
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // Nine grid points for each of four inks make 9^4 = 6561 nodes of three values; colours between
  // nodes are interpolated.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  // The sampler receives to_lab as its last argument, so the transform has to live until this call
  // returns.
  cmsStageSampleCLut16bit(clut, light_black_sampler, to_lab, 0);
  // An A-to-B table is curves, table, curves; straight curves here.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  // The pipeline owns a stage once it is inserted, so clut is freed along with the pipeline and
  // must not be freed separately.
  cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // cmsWriteTag stored its own copy of the pipeline, so this one can be released.
  cmsPipelineFree(pipeline);
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return testing::profile_bytes(profile);
}

TEST_F(DecodeTest, CmykJpegWithAProfileComesBackThroughIt) {
  // Red, then half black: the profile makes that a light grey, not 127.
  const std::vector<std::array<int, 4>> inks = {{0, 255, 255, 0}, {0, 0, 0, 128}};
  write_bytes(dir() / "cmyk-icc.jpg", cmyk_jpeg(inks, JCS_YCCK, light_black_cmyk_icc()));
  const Image image = open_image(dir() / "cmyk-icc.jpg");
  ASSERT_EQ(image.mode, Mode::RGB);
  // The pixels are RGB by now, so the CMYK profile no longer describes them and must not be handed
  // on with the picture.
  EXPECT_TRUE(image.meta.icc.empty());
  EXPECT_TRUE(near(pixel(image, 8, 8), {255, 0, 0}, 6));
  EXPECT_TRUE(near(pixel(image, 24, 8), {191, 191, 191}, 6));
}

// ---------------------------------------------------------------- metadata

TEST_F(DecodeTest, JpegIccProfileIsReassembledInChunkOrder) {
  std::string jpeg = encode_jpeg(Image::blank(16, 16, Mode::RGB));
  // Builds one APP2 segment: marker, length, the 12-byte identifier with its final zero, the
  // sequence number, the total of 2, then the data. The length counts its own two bytes but not
  // the marker: 12 + 2 + 10 + 2 = 26 for "first half".
  auto app2 = [](int seq, const std::string& data) {
    const std::string body = std::string("ICC_PROFILE\0", 12) + static_cast<char>(seq) + '\2' + data;
    const size_t length = body.size() + 2;
    return bytes({0xFF, 0xE2, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)}) + body;
  };
  // Position 2 is right after the start-of-image marker. The segment numbered 2 comes first in the
  // file, so joining them in file order would give the halves the wrong way round.
  jpeg.insert(2, app2(2, "-second half") + app2(1, "first half"));
  write_bytes(dir() / "icc.jpg", jpeg);
  EXPECT_EQ(open_image(dir() / "icc.jpg").meta.icc, "first half-second half");
}

// ---------------------------------------------------------------- orientation

// Six blocks of distinct colours, stored as  A B C
//                                           D E F
const std::map<char, cv::Scalar>& block_colours() {
  // Any two of these colours differ by well over 100 in at least one channel, so a block in the
  // wrong place cannot pass the tolerance of 8 in expect_blocks.
  static const std::map<char, cv::Scalar> colour = {
      {'A', {230, 30, 30}}, {'B', {30, 200, 30}}, {'C', {30, 30, 230}},
      {'D', {230, 230, 40}}, {'E', {40, 220, 220}}, {'F', {220, 40, 220}},
  };
  return colour;
}

Image stored_blocks() {
  const auto& c = block_colours();
  return blocks({{c.at('A'), c.at('B'), c.at('C')}, {c.at('D'), c.at('E'), c.at('F')}});
}

// The image shows the blocks laid out as upright, one text per row.
void expect_blocks(const Image& image, const std::vector<std::string>& upright) {
  // Checked before the pixels because the turned layouts swap the sides: 48 x 32 becomes 32 x 48.
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_EQ(image.height(), 16 * static_cast<int>(upright.size()));
  ASSERT_EQ(image.width(), 16 * static_cast<int>(upright[0].size()));
  for (size_t r = 0; r < upright.size(); ++r) {
    for (size_t col = 0; col < upright[r].size(); ++col) {
      const cv::Scalar want = block_colours().at(upright[r][col]);
      EXPECT_TRUE(near(pixel(image, 16 * static_cast<int>(col) + 8, 16 * static_cast<int>(r) + 8),
                       {int(want[0]), int(want[1]), int(want[2])}, 8))
          << "block " << r << "," << col;
    }
  }
}

TEST_F(DecodeTest, EveryOrientationComesBackAsTheCameraSawIt) {
  const Image stored = stored_blocks();
  const struct {
    int orientation;
    std::vector<std::string> upright;
  } cases[] = {
      {1, {"ABC", "DEF"}},        // as stored
      {2, {"CBA", "FED"}},        // mirrored left-right
      {3, {"FED", "CBA"}},        // turned 180
      {4, {"DEF", "ABC"}},        // mirrored top-bottom
      {5, {"AD", "BE", "CF"}},    // transposed
      {6, {"DA", "EB", "FC"}},    // turned 90 clockwise
      {7, {"FC", "EB", "DA"}},    // transverse
      {8, {"CF", "BE", "AD"}},    // turned 90 anticlockwise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const fs::path path = dir() / ("o" + std::to_string(c.orientation) + ".jpg");
    write_bytes(path, encode_jpeg(stored, {.quality = 95}));
    tag_orientation(path, c.orientation);

    const Image image = open_image(path);
    expect_blocks(image, c.upright);

    const Exiv2::ExifData exif = exif_of(image.meta.exif);
    EXPECT_TRUE(has_key(exif, "Exif.Image.Make"));
    // Orientation 1 needs no turning and its entry stays. For the others the pixels are already
    // turned, so an entry left in EXIF or XMP would make a viewer turn them a second time.
    EXPECT_EQ(has_key(exif, "Exif.Image.Orientation"), c.orientation == 1);
    EXPECT_EQ(image.meta.xmp.find("Orientation") != std::string::npos, c.orientation == 1);
    EXPECT_NE(image.meta.xmp.find("image/jpeg"), std::string::npos) << "other XMP stays";
  }
}

// The picture as a TIFF of separate planes, which libtiff reads through its
// RGBA interface (that one would turn it by the orientation tag if let).
std::string tiff_planes_of(const fs::path& dir, const Image& rgb) {
  std::vector<cv::Mat> planes;
  cv::split(rgb.pixels, planes);
  std::string samples;
  // The planes fresh from cv::split are continuous 8-bit matrices, so total() is also the number
  // of bytes from the first row on.
  for (const cv::Mat& plane : planes) samples.append(plane.ptr<char>(0), plane.total());
  return tiff_file(dir, rgb.width(), rgb.height(), {PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_SEPARATE}, samples);
}

// Our code turns every format by its orientation entry; no library may
// have turned it already.
TEST_F(DecodeTest, OtherFormatsAreTurnedExactlyOnce) {
  // Turning twice would be noticed: orientation 3 or 4 applied twice restores the stored layout,
  // and 6 applied twice gives 48 x 32 where 32 x 48 is expected.
  const Image stored = stored_blocks();
  const struct {
    const char* name;
    std::string file;
    int orientation;
    std::vector<std::string> upright;
  } cases[] = {
      {"o6.png", encode_png(stored), 6, {"DA", "EB", "FC"}},
      {"o3.png", encode_png(stored), 3, {"FED", "CBA"}},
      {"o8.webp", encode_webp(stored, 95), 8, {"CF", "BE", "AD"}},
      {"o6.tif", opencv_file(".tif", stored), 6, {"DA", "EB", "FC"}},
      {"o2.tif", opencv_file(".tif", stored), 2, {"CBA", "FED"}},
      {"o6-planes.tif", tiff_planes_of(dir(), stored), 6, {"DA", "EB", "FC"}},
      {"o4-planes.tif", tiff_planes_of(dir(), stored), 4, {"DEF", "ABC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / c.name, c.file);
    tag_orientation(dir() / c.name, c.orientation);
    const Image image = open_image(dir() / c.name);
    expect_blocks(image, c.upright);
    const Exiv2::ExifData exif = exif_of(image.meta.exif);
    EXPECT_TRUE(has_key(exif, "Exif.Image.Make"));
    EXPECT_FALSE(has_key(exif, "Exif.Image.Orientation"));
    EXPECT_EQ(image.meta.xmp.find("Orientation"), std::string::npos);
  }
}

TEST_F(DecodeTest, RecordsOfAnUprightJpegAreKeptAsStored) {
  const fs::path path = dir() / "upright.jpg";
  write_bytes(path, encode_jpeg(Image::blank(16, 16, Mode::RGB)));
  tag_orientation(path, 1);
  // Read after tagging, because tag_orientation rewrites the file; the records are compared with
  // these bytes.
  const std::string file = file_bytes(path);
  const Image image = open_image(path);
  // find succeeds at once for an empty string, so the search for the EXIF block means something
  // only when there is one.
  ASSERT_FALSE(image.meta.exif.empty());
  const std::string tiff_header = image.meta.exif.substr(0, 4);
  EXPECT_TRUE(tiff_header == std::string("II*\0", 4) || tiff_header == std::string("MM\0*", 4));
  EXPECT_NE(file.find(image.meta.exif), std::string::npos) << "the EXIF block byte for byte";
  EXPECT_NE(file.find(image.meta.xmp), std::string::npos) << "the XMP packet byte for byte";
}

// ---------------------------------------------------------------- reduced JPEG

TEST_F(DecodeTest, ReducedJpegDecodesAtTheLargestEighthStillBigEnough) {
  const fs::path path = dir() / "wide.jpg";
  write_bytes(path, encode_jpeg(photo_like(1600, 1200), {.quality = 90}));
  const fs::path turned = dir() / "turned.jpg";
  write_bytes(turned, encode_jpeg(photo_like(1600, 1200), {.quality = 90}));
  tag_orientation(turned, 6);  // upright 1200 x 1600

  using R = OpenOptions::Reduce;
  // The scale goes in steps of 1/8, 1/4, 1/2 and 1, and the smallest one that is big enough is
  // taken. cover needs the larger of the two side ratios, fit the smaller: 201 x 150 to cover
  // needs 201/1600 = 0.1256, just over 1/8, so it gets 1/4; 420 x 420 to fit needs 0.2625 and gets
  // 1/2.
  const struct {
    const fs::path* file;
    OpenOptions options;
    int width, height;
    double scale;
  } cases[] = {
      {&path, {R::none, 0, 0}, 1600, 1200, 1},
      {&path, {R::cover, 100, 100}, 200, 150, 0.125},   // needs 1/12
      {&path, {R::cover, 200, 150}, 200, 150, 0.125},   // exactly 1/8
      {&path, {R::cover, 201, 150}, 400, 300, 0.25},    // a little more than 1/8
      {&path, {R::cover, 300, 300}, 400, 300, 0.25},    // needs 1/4
      {&path, {R::fit, 420, 420}, 800, 600, 0.5},       // needs 0.2625
      {&path, {R::fit, 1000, 2000}, 1600, 1200, 1},     // needs 0.625
      {&path, {R::fit, 4000, 4000}, 1600, 1200, 1},     // never enlarged
      {&path, {R::cover, 900, 10}, 1600, 1200, 1},      // needs 0.5625
      {&turned, {R::cover, 400, 100}, 600, 800, 0.5},   // the box is upright: needs 1/3
      {&turned, {R::fit, 150, 400}, 150, 200, 0.125},   // needs 1/8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file->filename().string() + " box " + std::to_string(c.options.box_width) +
                 "x" + std::to_string(c.options.box_height));
    const Opened opened = open_image_reduced(*c.file, c.options);
    EXPECT_EQ(opened.image.width(), c.width);
    EXPECT_EQ(opened.image.height(), c.height);
    // The expected scales are powers of two, which a double holds exactly, so comparing for
    // equality is sound.
    EXPECT_EQ(opened.scale, c.scale);
    // The full size is that of the upright picture before any reduction, so the tagged file
    // reports 1200 x 1600.
    EXPECT_EQ(opened.full_width, c.file == &path ? 1600 : 1200);
    EXPECT_EQ(opened.full_height, c.file == &path ? 1200 : 1600);
  }
}

TEST_F(DecodeTest, ReducedDecodingLooksLikeReducingTheFullPicture) {
  const fs::path path = dir() / "photo.jpg";
  write_bytes(path, encode_jpeg(photo_like(1600, 1200), {.quality = 92}));
  const cv::Mat full = open_image(path).pixels;
  const struct {
    OpenOptions options;
    int width, height;
  } cases[] = {
      {{OpenOptions::Reduce::fit, 180, 180}, 180, 135},
      {{OpenOptions::Reduce::cover, 100, 100}, 133, 100},
      {{OpenOptions::Reduce::fit, 420, 420}, 420, 315},
  };
  for (const auto& c : cases) {
    const Opened opened = open_image_reduced(path, c.options);
    // Without a reduction the comparison below would set the full picture against itself and prove
    // nothing. Fitting 180 x 180, for example, needs 0.1125 and decodes at 1/8, 200 x 150.
    ASSERT_LT(opened.scale, 1);
    cv::Mat from_reduced, from_full;
    cv::resize(opened.image.pixels, from_reduced, {c.width, c.height}, 0, 0, cv::INTER_AREA);
    cv::resize(full, from_full, {c.width, c.height}, 0, 0, cv::INTER_AREA);
    // 40 dB corresponds to a root mean square difference of 255 / 100, about 2.5 levels.
    EXPECT_GE(psnr(from_reduced, from_full), 40.0) << c.width << "x" << c.height;
  }
}

// ---------------------------------------------------------------- HEIF

TEST_F(DecodeTest, UpperCaseHeicNameOpensThroughLibheif) {
  const fs::path path = dir() / "IMG_0001.HEIC";
  write_bytes(path, make_heic());
  const Image image = open_image(path);
  // The test registers nothing itself, so opening a file with a HEIC name must have done it, or an
  // earlier test in the same process.
  EXPECT_TRUE(heif_registered());
  EXPECT_EQ(image.mode, Mode::RGB);
  EXPECT_EQ(image.width(), 64);
  EXPECT_EQ(image.height(), 48);
  EXPECT_TRUE(near(pixel(image, 8, 24), {220, 30, 20}, 12));
  EXPECT_TRUE(near(pixel(image, 56, 24), {20, 30, 220}, 12));
}

// Sizes the coded picture must be cropped to, a grey picture (one plane) and
// alpha, which is a second, grey coded picture.
TEST_F(DecodeTest, HeicPlaneLayoutsOpenWholeAtTheirSize) {
  // The picture is filled with the right colour and its left w / 2 columns are painted over. For
  // the odd width 37 that is 18 columns on the left and 19 on the right.
  const auto halves = [](int w, int h, Mode mode, cv::Scalar left, cv::Scalar right) {
    Image picture = Image::blank(w, h, mode, right);
    picture.pixels(cv::Rect(0, 0, w / 2, h)).setTo(left);
    return picture;
  };
  // The grey picture goes in as one channel and is expected back as RGB with three equal values,
  // so the mode of the result differs from that of the source.
  const struct {
    const char* name;
    Image picture;
    Mode mode;
    std::vector<int> left, right;
  } cases[] = {
      {"odd.heic", halves(37, 23, Mode::RGB, {220, 30, 20}, {20, 30, 220}), Mode::RGB, {220, 30, 20}, {20, 30, 220}},
      {"grey.heic", halves(40, 26, Mode::L, {40}, {200}), Mode::RGB, {40, 40, 40}, {200, 200, 200}},
      {"alpha.heic", halves(34, 18, Mode::RGBA, {220, 30, 20, 255}, {20, 30, 220, 90}), Mode::RGBA,
       {220, 30, 20, 255}, {20, 30, 220, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir() / c.name, testing::heic_bytes(c.picture));
    const Image image = open_image(dir() / c.name);
    EXPECT_EQ(image.mode, c.mode) << mode_name(image.mode);
    ASSERT_EQ(image.width(), c.picture.width());
    ASSERT_EQ(image.height(), c.picture.height());
    const int w = image.width(), h = image.height();
    // The last row and the last column are the ones that would show padding if the cropping were
    // wrong; for a height of 23 the rows are 0, 11 and 22.
    for (int y : {0, h / 2, h - 1}) {
      EXPECT_TRUE(near(pixel(image, 2, y), c.left, 12)) << "row " << y;
      EXPECT_TRUE(near(pixel(image, w - 1, y), c.right, 12)) << "row " << y;
    }
  }
}

TEST_F(DecodeTest, HeifUnderAnotherNameNeedsTheDecoderRegisteredFirst) {
  // The order matters: the disguised file first, then one with a HEIF name, then the disguised
  // file again. The name .jpg alone does not bring the decoder in, but once a HEIF name has
  // registered it, the same bytes open under any of the two names.
  const std::string heic = make_heic();
  write_bytes(dir() / "disguised.jpg", heic);
  write_bytes(dir() / "real.heif", heic);
  // Registration lasts for the process, so this part only holds in a
  // process where no HEIF name has been opened yet.
  if (!heif_registered()) {
    EXPECT_EQ(error_of(dir() / "disguised.jpg"), "مفيش قارئ للصيغة دي: disguised.jpg");
    // The refused attempt must not have registered the decoder as a side effect.
    EXPECT_FALSE(heif_registered());
  }
  EXPECT_EQ(open_image(dir() / "real.heif").width(), 64);
  EXPECT_TRUE(heif_registered());
  EXPECT_EQ(open_image(dir() / "disguised.jpg").width(), 64);
}

TEST_F(DecodeTest, HeifIsNotTurnedAgainByItsExifOrientation) {
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Kelvaro test";
  exif["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
  Exiv2::Blob blob;
  // Produces the bare TIFF-structured block, big-endian, which make_heic passes on to be stored
  // beside the picture.
  Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
  write_bytes(dir() / "turned.heic", make_heic(std::string(blob.begin(), blob.end())));

  const Image image = open_image(dir() / "turned.heic");
  // Applying orientation 6 would have swapped the sides to 48 x 64. The entry is dropped all the
  // same, while the maker entry stays.
  EXPECT_EQ(image.width(), 64);
  EXPECT_EQ(image.height(), 48);
  EXPECT_TRUE(near(pixel(image, 8, 24), {220, 30, 20}, 12));
  const Exiv2::ExifData kept = exif_of(image.meta.exif);
  EXPECT_TRUE(has_key(kept, "Exif.Image.Make"));
  EXPECT_FALSE(has_key(kept, "Exif.Image.Orientation"));
}

// ---------------------------------------------------------------- threads

TEST_F(DecodeTest, SeveralThreadsOpenPicturesAtOnce) {
  const fs::path jpeg = dir() / "t.jpg", png = dir() / "t.png";
  write_bytes(jpeg, encode_jpeg(photo_like(320, 240)));
  tag_orientation(jpeg, 6);
  write_bytes(png, encode_png(photo_like(320, 240)));
  // The reference pictures are decoded before any thread starts, so they come from undisturbed
  // runs.
  const cv::Mat want_jpeg = open_image(jpeg).pixels, want_png = open_image(png).pixels;

  // Each thread counts in its own slot, so no lock is needed, and the main thread reads the slots
  // only after the joins. Ten rounds of two pictures make at most 20 mismatches per slot.
  std::array<int, 4> mismatches{};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is taken by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const Image a = open_image(jpeg), b = open_image(png);
        // NORM_INF is the largest single difference, so zero means that all samples are identical.
        if (cv::norm(a.pixels, want_jpeg, cv::NORM_INF) != 0) ++mismatches[t];
        if (cv::norm(b.pixels, want_png, cv::NORM_INF) != 0) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace kelvaro::imaging

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
