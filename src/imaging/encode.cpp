#include "imaging/encode.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include "core/workers.h"
#include "core/write_file.h"
#include "imaging/file_text.h"
#include "imaging/jpeg_errors.h"
#include "imaging/tiff_memory.h"

namespace kelvaro::imaging {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- JPEG

class JpegWriter {
 public:
  JpegWriter() {
    cinfo_.err = detail::jpeg_errors(err_);
  }
  ~JpegWriter() {
    jpeg_destroy_compress(&cinfo_);
    std::free(buffer_);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // pixels: 8-bit, 1 (grey) or 3 (R, G, B) channels. The function that
  // calls setjmp holds no object with a destructor.
  bool write(const cv::Mat& pixels, const JpegOptions& options) {
    if (setjmp(err_.jump)) return false;
    jpeg_create_compress(&cinfo_);
    jpeg_mem_dest(&cinfo_, &buffer_, &size_);
    cinfo_.image_width = static_cast<JDIMENSION>(pixels.cols);
    cinfo_.image_height = static_cast<JDIMENSION>(pixels.rows);
    cinfo_.input_components = pixels.channels();
    cinfo_.in_color_space = pixels.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, std::clamp(options.quality, 1, 100), TRUE);
    cinfo_.optimize_coding = options.optimize ? TRUE : FALSE;
    cinfo_.dct_method = JDCT_ISLOW;
    if (!options.subsample && cinfo_.num_components == 3) {
      for (int c = 0; c < 3; ++c) {
        cinfo_.comp_info[c].h_samp_factor = 1;
        cinfo_.comp_info[c].v_samp_factor = 1;
      }
    }
    if (options.dpi > 0) {
      cinfo_.density_unit = 1;  // dots per inch
      cinfo_.X_density = static_cast<UINT16>(std::min(options.dpi, 65535));
      cinfo_.Y_density = cinfo_.X_density;
    }
    jpeg_start_compress(&cinfo_, TRUE);
    JSAMPROW rows[16];
    while (cinfo_.next_scanline < cinfo_.image_height) {
      const JDIMENSION first = cinfo_.next_scanline;
      const JDIMENSION count = std::min<JDIMENSION>(16, cinfo_.image_height - first);
      for (JDIMENSION i = 0; i < count; ++i) {
        rows[i] = const_cast<JSAMPROW>(pixels.ptr<JSAMPLE>(static_cast<int>(first + i)));
      }
      jpeg_write_scanlines(&cinfo_, rows, count);
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

  std::string bytes() const { return std::string(reinterpret_cast<const char*>(buffer_), size_); }

 private:
  jpeg_compress_struct cinfo_{};
  detail::JpegError err_{};
  unsigned char* buffer_ = nullptr;
  unsigned long size_ = 0;
};

// ---------------------------------------------------------------- PNG

// zlib level 4 with every row filtered against the one above: on 12-megapixel
// photos and on flat graphics the files come within about 3% of level 6 with
// adaptive filtering, written in a quarter of the time (about 1 s instead of 4).
constexpr int DEFLATE_LEVEL = 4;

// The picture's rows filtered and deflated in bands on the worker pool, the
// bands joined into one zlib stream: each band but the last ends on a
// byte boundary (Z_SYNC_FLUSH) and each starts with the end of the one
// before as its dictionary, so a band's compressed bytes follow the one
// before as they are, matching as far back as one stream would, and the
// Adler-32 of the whole is combined from the bands'. The PNG of a 48-megapixel
// picture (the ×2 of a 12-megapixel photo) then takes a fraction of the six
// seconds it takes on one core.
constexpr size_t PNG_BAND_BYTES = size_t{4} << 20;

// Most significant byte first, as PNG has its numbers.
void put_big32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* type, const char* data, size_t size) {
  put_big32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data, size);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(4));
  // crc32 takes at most 4 GB a call: the data in pieces.
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(size - at, size_t{1} << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data + at), static_cast<uInt>(n));
    at += n;
  }
  put_big32(out, static_cast<uint32_t>(crc));
}

struct PngBand {
  std::string deflated;
  uLong adler = 1;
  size_t raw = 0;  // bytes before deflating
  bool ok = false;
};

// Rows [y0, y1) of pixels, each as filter 2 (Up: the difference to the row
// above, the first row of the picture against zeros), deflated as a part of
// one stream.
std::vector<unsigned char> filtered_rows(const cv::Mat& pixels, int y0, int y1) {
  const size_t row = static_cast<size_t>(pixels.cols) * pixels.channels();
  std::vector<unsigned char> filtered((row + 1) * static_cast<size_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) {
    unsigned char* out = filtered.data() + (row + 1) * static_cast<size_t>(y - y0);
    const unsigned char* now = pixels.ptr<unsigned char>(y);
    out[0] = 2;
    if (y == 0) {
      std::memcpy(out + 1, now, row);
    } else {
      const unsigned char* above = pixels.ptr<unsigned char>(y - 1);
      for (size_t i = 0; i < row; ++i) out[1 + i] = static_cast<unsigned char>(now[i] - above[i]);
    }
  }
  return filtered;
}

// deflate's window: how far back a match may reach.
constexpr size_t DEFLATE_WINDOW = 32768;

void deflate_band(const cv::Mat& pixels, int y0, int y1, bool last, PngBand& band) {
  std::vector<unsigned char> filtered = filtered_rows(pixels, y0, y1);
  band.raw = filtered.size();
  band.adler = adler32(1, filtered.data(), static_cast<uInt>(filtered.size()));
  z_stream z{};
  // Raw deflate (the zlib header and check are the whole stream's), tuned
  // for filtered rows as libpng tunes it.
  if (deflateInit2(&z, DEFLATE_LEVEL, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return;
  if (y0 > 0) {
    // The end of the band before as the dictionary: matches may reach back
    // into it as they would in one stream, and the decoder has those bytes.
    const size_t row = static_cast<size_t>(pixels.cols) * pixels.channels() + 1;
    const int before = static_cast<int>(std::min<size_t>(static_cast<size_t>(y0), (DEFLATE_WINDOW + row - 1) / row));
    const std::vector<unsigned char> tail = filtered_rows(pixels, y0 - before, y0);
    const size_t n = std::min(tail.size(), DEFLATE_WINDOW);
    deflateSetDictionary(&z, tail.data() + tail.size() - n, static_cast<uInt>(n));
  }
  band.deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
  z.avail_out = static_cast<uInt>(band.deflated.size());
  const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  band.deflated.resize(band.deflated.size() - z.avail_out);
  deflateEnd(&z);
}

// pixels: 8-bit, 1 to 4 channels (grey, grey and alpha, RGB, RGBA). False
// when zlib fails.
bool write_png(const cv::Mat& pixels, std::string& out) {
  static constexpr unsigned char colour_types[] = {0, 4, 2, 6};
  const size_t row = static_cast<size_t>(pixels.cols) * pixels.channels() + 1;
  const int rows_per_band = static_cast<int>(std::clamp<size_t>(PNG_BAND_BYTES / row, 1, INT32_MAX));
  const int bands = (pixels.rows + rows_per_band - 1) / rows_per_band;
  std::vector<PngBand> parts(static_cast<size_t>(bands));
  core::parallel_for(bands, [&](int b) {
    const int y0 = b * rows_per_band, y1 = std::min(pixels.rows, y0 + rows_per_band);
    deflate_band(pixels, y0, y1, b == bands - 1, parts[static_cast<size_t>(b)]);
  });
  uLong adler = 1;
  size_t total = 0;
  for (const PngBand& part : parts) {
    if (!part.ok) return false;
    adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.raw));
    total += part.deflated.size() + 12;
  }
  // The stream's zlib header opens the first band and its check closes the
  // last; IDAT chunks may split the stream anywhere, so each band is one,
  // written straight from its own buffer.
  // 0x78 0x5e: deflate with a 32 KB window, at one of zlib's fast levels.
  parts.front().deflated.insert(0, {static_cast<char>(0x78), static_cast<char>(0x5e)});
  put_big32(parts.back().deflated, static_cast<uint32_t>(adler));

  out.reserve(total + 64);
  out.assign("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_big32(header, static_cast<uint32_t>(pixels.cols));
  put_big32(header, static_cast<uint32_t>(pixels.rows));
  header += {8, static_cast<char>(colour_types[pixels.channels() - 1]), 0, 0, 0};
  put_chunk(out, "IHDR", header.data(), header.size());
  for (PngBand& part : parts) {
    put_chunk(out, "IDAT", part.deflated.data(), part.deflated.size());
    std::string().swap(part.deflated);
  }
  put_chunk(out, "IEND", "", 0);
  return true;
}

// ---------------------------------------------------------------- TIFF

// Deflate with horizontal differencing, strips of about 256 KB; grey and
// grey with alpha stay grey. False when libtiff fails.
bool write_tiff(const Image& image, std::string& out) {
  std::string written;
  detail::TiffMemory sink;
  sink.out = &written;
  TIFF* tif = detail::open_tiff_memory(sink, "picture.tif", "wl");
  if (tif == nullptr) return false;
  const int samples = image.pixels.channels();
  const size_t row = static_cast<size_t>(image.width()) * static_cast<size_t>(samples);
  const auto strip_rows = static_cast<uint32_t>(
      std::clamp<size_t>((size_t{256} << 10) / std::max<size_t>(row, 1), 1, static_cast<size_t>(image.height())));
  const bool grey = image.mode == Mode::L || image.mode == Mode::LA;
  const uint16_t compression =
      TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width())) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height())) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, strip_rows) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (ok && compression == COMPRESSION_ADOBE_DEFLATE) {
    ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
         TIFFSetField(tif, TIFFTAG_ZIPQUALITY, DEFLATE_LEVEL);
  }
  if (ok && has_alpha(image.mode)) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // libtiff's differencing works in the buffer it is given: hand it a copy.
  std::vector<uint8_t> strip;
  if (ok) strip.resize(row * strip_rows);
  for (uint32_t first = 0, s = 0; ok && first < static_cast<uint32_t>(image.height()); first += strip_rows, ++s) {
    const uint32_t rows = std::min<uint32_t>(strip_rows, static_cast<uint32_t>(image.height()) - first);
    for (uint32_t r = 0; r < rows; ++r) {
      std::memcpy(strip.data() + r * row, image.pixels.ptr<uint8_t>(static_cast<int>(first + r)), row);
    }
    ok = TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(rows * row)) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  if (ok) out = std::move(written);
  return ok;
}

[[noreturn]] void cannot_save(const std::string& format) {
  throw ImageError("مقدرناش نحفظ الصورة بصيغة " + format);
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::string encode_jpeg(const Image& image, const JpegOptions& options) {
  if (image.empty()) throw ImageError("مفيش صورة نحفظها");
  const Image* source = &image;
  Image converted;
  if (has_alpha(image.mode)) {
    // A JPEG holds no transparency: clear and soft pixels are laid on white
    // rather than shown in whatever colour they store (often black).
    converted = flatten(image, cv::Scalar::all(255));
    if (image.mode == Mode::LA) converted = convert(converted, Mode::L);
    source = &converted;
  } else if (image.mode != Mode::RGB && image.mode != Mode::L) {
    converted = convert(image, Mode::RGB);
    source = &converted;
  }
  JpegWriter writer;
  if (!writer.write(source->pixels, options)) throw ImageError("مقدرناش نحفظ الصورة بصيغة jpg");
  return writer.bytes();
}

std::string encode_png(const Image& image) {
  if (image.empty()) throw ImageError("مفيش صورة نحفظها");
  std::string bytes;
  if (!write_png(image.pixels, bytes)) cannot_save("png");
  return bytes;
}

std::string encode_webp(const Image& image, int quality) {
  if (image.empty()) throw ImageError("مفيش صورة نحفظها");
  const bool alpha = has_alpha(image.mode);
  const Image* source = &image;
  Image converted;
  if (image.mode == Mode::L || image.mode == Mode::LA) {
    converted = convert(image, alpha ? Mode::RGBA : Mode::RGB);
    source = &converted;
  }
  const cv::Mat& pixels = source->pixels;
  const auto q = static_cast<float>(std::clamp(quality, 1, 100));
  const int stride = static_cast<int>(pixels.step);
  uint8_t* raw = nullptr;
  const size_t size = alpha ? WebPEncodeRGBA(pixels.data, pixels.cols, pixels.rows, stride, q, &raw)
                            : WebPEncodeRGB(pixels.data, pixels.cols, pixels.rows, stride, q, &raw);
  const std::unique_ptr<uint8_t, void (*)(void*)> out(raw, WebPFree);
  if (size == 0 || !out) cannot_save("webp");
  return std::string(reinterpret_cast<const char*>(out.get()), size);
}

std::string encode_bmp(const Image& image) {
  if (image.empty()) throw ImageError("مفيش صورة نحفظها");
  const std::string dib = dib_bytes(image);
  std::string out = "BM";
  put32(out, static_cast<uint32_t>(14 + dib.size()));  // file size
  put32(out, 0);                                        // reserved
  put32(out, 14 + 40);                                  // where the pixels start
  return out + dib;
}

std::string encode_tiff(const Image& image) {
  if (image.empty()) throw ImageError("مفيش صورة نحفظها");
  std::string out;
  if (!write_tiff(image, out)) cannot_save("tiff");
  return out;
}

std::string encode_as(const Image& image, const fs::path& path, int quality) {
  const std::string ext = lower_ascii(core::utf8_string(path.extension()));
  std::string bytes;
  if (ext == ".jpg" || ext == ".jpeg") {
    JpegOptions options;
    options.quality = quality;
    bytes = encode_jpeg(image, options);
  } else if (ext == ".png") {
    bytes = encode_png(image);
  } else if (ext == ".webp") {
    bytes = encode_webp(image, quality);
  } else if (ext == ".bmp") {
    bytes = encode_bmp(image);
  } else if (ext == ".tif" || ext == ".tiff") {
    bytes = encode_tiff(image);
  } else {
    throw ImageError("صيغة مش معروفة: " + core::utf8_string(path.extension()));
  }
  return bytes;
}

void save_image(const Image& image, const fs::path& path, int quality) {
  core::write_file_atomic(path, encode_as(image, path, quality));
}

std::string dib_bytes(const Image& image) {
  const Image rgb = image.mode == Mode::RGB ? image : convert(image, Mode::RGB);
  const int width = rgb.width();
  const int height = rgb.height();
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  std::string out;
  out.reserve(40 + stride * static_cast<size_t>(height));
  put32(out, 40);                                          // biSize
  put32(out, static_cast<uint32_t>(width));                // biWidth
  put32(out, static_cast<uint32_t>(height));               // biHeight: bottom-up
  put16(out, 1);                                           // biPlanes
  put16(out, 24);                                          // biBitCount
  put32(out, 0);                                           // biCompression: BI_RGB
  put32(out, static_cast<uint32_t>(stride * static_cast<size_t>(height)));  // biSizeImage
  put32(out, 3780);                                        // biXPelsPerMeter
  put32(out, 3780);                                        // biYPelsPerMeter
  put32(out, 0);                                           // biClrUsed
  put32(out, 0);                                           // biClrImportant
  const size_t padding = stride - static_cast<size_t>(width) * 3;
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* p = rgb.pixels.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x, p += 3) {
      out.push_back(static_cast<char>(p[2]));
      out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[0]));
    }
    out.append(padding, '\0');
  }
  return out;
}

}  // namespace kelvaro::imaging
