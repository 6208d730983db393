#include "imaging/encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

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

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

void png_sink_write(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    failed = true;  // nothing may be thrown through libpng
  }
  if (failed) png_error(png, "out of memory");
}
void png_sink_flush(png_structp) {}

class PngWriter {
 public:
  PngWriter() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // pixels: 8-bit, 1 to 4 channels (grey, grey and alpha, RGB, RGBA). The
  // function that calls setjmp holds no object with a destructor.
  bool write(const cv::Mat& pixels) {
    if (png_ == nullptr || info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    static constexpr int colour_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                           PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_write_fn(png_, &bytes_, png_sink_write, png_sink_flush);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(pixels.cols),
                 static_cast<png_uint_32>(pixels.rows), 8, colour_types[pixels.channels() - 1],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png_, DEFLATE_LEVEL);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png_, info_);
    for (int y = 0; y < pixels.rows; ++y) png_write_row(png_, pixels.ptr<png_byte>(y));
    png_write_end(png_, nullptr);
    return true;
  }

  std::string& bytes() { return bytes_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::string bytes_;
};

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
  if (image.mode != Mode::RGB && image.mode != Mode::L) {
    converted = convert(image, image.mode == Mode::LA ? Mode::L : Mode::RGB);
    source = &converted;
  }
  JpegWriter writer;
  if (!writer.write(source->pixels, options)) throw ImageError("مقدرناش نحفظ الصورة بصيغة jpg");
  return writer.bytes();
}

std::string encode_png(const Image& image) {
  if (image.empty()) throw ImageError("مفيش صورة نحفظها");
  PngWriter writer;
  if (!writer.write(image.pixels)) cannot_save("png");
  return std::move(writer.bytes());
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
