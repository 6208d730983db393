/*
 * Decodes a TIFF held in memory to 8-bit L, LA, RGB or RGBA with straight alpha, leaving the rows
 * as stored. decode_tiff checks the size and the layout tags, then takes one of two paths: plain 8
 * or 16-bit grey and RGB samples are read directly by read_tiff_samples, and other layouts go
 * through libtiff's own RGBA conversion in read_tiff_rgba. Either way source.failed is checked
 * once the pixels are read, and colour weighted by alpha is divided back by unpremultiply.
 */
#include "imaging/decoders.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <tiffio.h>

#include "imaging/file_text.h"
#include "imaging/tiff_memory.h"

namespace kelvaro::imaging::detail {

namespace {

// Lets unique_ptr close the handle on every way out, also when damaged or no_reader throws.
struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Samples of one plane (R, G, B(, A) or grey(, A), 8 or 16 bits each, as the
// type of pixels says) read straight into pixels by strips or tiles. False on
// a read failure.
bool read_tiff_samples(TIFF* tif, cv::Mat& pixels) {
  const int w = pixels.cols, h = pixels.rows;
  const size_t pixel = pixels.elemSize();
  const size_t row = pixel * static_cast<size_t>(w);
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    // The tile's sizes in bytes must match what the pixel type of the Mat implies, because the
    // copy below computes its offsets from that type.
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) ||
        tw == 0 || th == 0 || TIFFTileRowSize64(tif) != tw * pixel ||
        TIFFTileSize64(tif) != uint64_t{tw} * th * pixel) {
      return false;
    }
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tif)));
    for (uint32_t y = 0; y < static_cast<uint32_t>(h); y += th) {
      for (uint32_t x = 0; x < static_cast<uint32_t>(w); x += tw) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
        // Tiles at the right and bottom edges are stored whole, so only the part inside the
        // picture is copied. At width 1000 with tiles 256 wide, the last starts at 768 and gives
        // 232 columns.
        const uint32_t rows = std::min<uint32_t>(th, static_cast<uint32_t>(h) - y);
        const size_t bytes = std::min<uint32_t>(tw, static_cast<uint32_t>(w) - x) * pixel;
        for (uint32_t r = 0; r < rows; ++r) {
          std::memcpy(pixels.ptr<uint8_t>(static_cast<int>(y + r)) + x * pixel,
                      tile.data() + r * tw * pixel, bytes);
        }
      }
    }
    return true;
  }
  uint32_t strip_rows = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip_rows);
  // A strip is written over several rows in one go, which needs a Mat without gaps between rows
  // and scanlines of exactly one row's bytes.
  if (strip_rows == 0 || TIFFScanlineSize64(tif) != row || !pixels.isContinuous()) return false;
  const uint32_t strips = TIFFNumberOfStrips(tif);
  // The products are 64-bit because the default for rows per strip is 2^32 - 1, meaning one strip
  // for the whole picture. A height of 1000 with 300 rows per strip takes four reads, the last of
  // 100 rows.
  for (uint32_t strip = 0; uint64_t{strip} * strip_rows < static_cast<uint64_t>(h); ++strip) {
    if (strip >= strips) return false;
    const uint64_t first = uint64_t{strip} * strip_rows;
    const uint64_t rows = std::min<uint64_t>(strip_rows, static_cast<uint64_t>(h) - first);
    const auto bytes = static_cast<tmsize_t>(rows * row);
    if (TIFFReadEncodedStrip(tif, strip, pixels.ptr<uint8_t>(static_cast<int>(first)), bytes) != bytes) {
      return false;
    }
  }
  return true;
}

// Alpha-weighted colour back to straight colour, in place.
void unpremultiply(cv::Mat& pixels) {
  const int colours = pixels.channels() - 1;
  for (int y = 0; y < pixels.rows; ++y) {
    uint8_t* p = pixels.ptr<uint8_t>(y);
    for (int x = 0; x < pixels.cols; ++x, p += colours + 1) {
      const unsigned a = p[colours];
      if (a == 255) continue;
      // Adding a / 2 rounds to the nearest value: colour 64 at alpha 128 gives (16320 + 64) / 128
      // = 128. A colour greater than its alpha would pass 255 and is clamped; alpha 0 has no
      // colour to recover and gives 0.
      for (int c = 0; c < colours; ++c) {
        p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    }
  }
}

// Anything else libtiff can turn into 8-bit RGBA: palettes, YCbCr, CMYK,
// white-is-zero grey, 1 to 4-bit samples, separate planes. The rows come as stored, whatever
// the orientation tag says: the caller turns the picture by it.
Image read_tiff_rgba(TIFF* tif, int width, int height, const std::string& name) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) no_reader(name);
  // With the same orientation here and in req_orientation below, libtiff has no reason to flip the
  // rows.
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFRGBAImage reader;
  // The argument 1 makes libtiff stop at the first read error instead of carrying on with the
  // rest.
  if (!TIFFRGBAImageBegin(&reader, tif, 1, message)) no_reader(name);
  // Set up only after TIFFRGBAImageBegin has succeeded, so the reader is released even if a later
  // step throws.
  struct End {
    TIFFRGBAImage* reader;
    ~End() { TIFFRGBAImageEnd(reader); }
  } end{&reader};
  reader.req_orientation = ORIENTATION_TOPLEFT;

  cv::Mat rgba = big_mat(height, width, CV_8UC4);
  if (!TIFFRGBAImageGet(&reader, reinterpret_cast<uint32_t*>(rgba.data), static_cast<uint32_t>(width),
                        static_cast<uint32_t>(height))) {
    damaged(name);
  }
  // Each pixel is a 32-bit word, red in its lowest byte.
  if constexpr (std::endian::native == std::endian::big) {
    auto* words = reinterpret_cast<uint32_t*>(rgba.data);
    for (size_t i = 0, n = rgba.total(); i < n; ++i) words[i] = __builtin_bswap32(words[i]);
  }
  const bool grey = reader.photometric == PHOTOMETRIC_MINISBLACK ||
                    reader.photometric == PHOTOMETRIC_MINISWHITE;
  const bool alpha = reader.alpha != 0;
  // libtiff weights unassociated colour by alpha itself (grey it leaves).
  if (reader.alpha == EXTRASAMPLE_ASSOCALPHA || (reader.alpha == EXTRASAMPLE_UNASSALPHA && !grey)) {
    unpremultiply(rgba);
  }

  Image image;
  image.mode = grey ? (alpha ? Mode::LA : Mode::L) : (alpha ? Mode::RGBA : Mode::RGB);
  if (image.mode == Mode::RGBA) {
    image.pixels = std::move(rgba);
    return image;
  }
  image.pixels = big_mat(height, width, CV_8UC(channels(image.mode)));
  // Pairs of source and target channel. Grey is repeated in red, green and blue, so channel 0 is
  // enough; for LA, alpha moves from 3 to 1.
  static constexpr int to_rgb[] = {0, 0, 1, 1, 2, 2};
  static constexpr int to_l[] = {0, 0};
  static constexpr int to_la[] = {0, 0, 3, 1};
  const int* pairs = image.mode == Mode::RGB ? to_rgb : image.mode == Mode::L ? to_l : to_la;
  cv::mixChannels(&rgba, 1, &image.pixels, 1, pairs, static_cast<size_t>(channels(image.mode)));
  return image;
}

}  // namespace

Image decode_tiff(const Bytes& bytes, const std::string& name) {
  // Must outlive tif, which reads through it until closed; being declared first, it is destroyed
  // last.
  TiffMemory source;
  source.data = bytes.data.get();
  source.size = bytes.size;
  std::unique_ptr<TIFF, TiffClose> tif(open_tiff_memory(source, name.c_str(), "r"));
  if (!tif) damaged(name);
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      width > INT32_MAX || height > INT32_MAX) {
    damaged(name);
  }
  check_pixels(width, height, name);

  uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_NONE, photometric = 0, extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  if (!TIFFIsCODECConfigured(compression) ||
      (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)) {
    no_reader(name);
  }

  // True when the stored samples already are the output's channels, in order. A single sample has
  // just one plane, so its planar setting does not matter.
  const bool plain = (bits == 8 || bits == 16) && has_photometric &&
                     (planar == PLANARCONFIG_CONTIG || samples == 1) &&
                     ((photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2)) ||
                      (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)));
  if (!plain) {
    Image image = read_tiff_rgba(tif.get(), static_cast<int>(width), static_cast<int>(height), name);
    if (source.failed) damaged(name);  // read on past bad data: not the whole picture
    return image;
  }

  Image image;
  image.mode = mode_of_channels(samples);
  image.pixels = big_mat(static_cast<int>(height), static_cast<int>(width), CV_8UC(samples));
  if (bits == 16) {
    cv::Mat wide = big_mat(static_cast<int>(height), static_cast<int>(width), CV_16UC(samples));
    if (!read_tiff_samples(tif.get(), wide)) damaged(name);
    // 65535 / 257 is exactly 255, so the full range is kept; 32896 becomes 128.
    wide.convertTo(image.pixels, CV_8U, 1.0 / 257);
  } else if (!read_tiff_samples(tif.get(), image.pixels)) {
    damaged(name);
  }
  if (source.failed) damaged(name);
  // An extra sample of unstated meaning counts as straight alpha.
  if ((samples == 2 || samples == 4) && extra_count >= 1 && extra[0] == EXTRASAMPLE_ASSOCALPHA) {
    unpremultiply(image.pixels);
  }
  return image;
}

}  // namespace kelvaro::imaging::detail
