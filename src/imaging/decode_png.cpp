#include "imaging/decoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <png.h>

namespace kelvaro::imaging::detail {

namespace {

// The least any one chunk may hold, unpacked: a compressed profile or text
// may well unpack to more than a small file's size.
constexpr png_alloc_size_t MIN_CHUNK_LIMIT = 8 << 20;
// Text, palette suggestion and unknown chunks kept at most.
constexpr png_uint_32 MAX_ANCILLARY_CHUNKS = 1000;

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void png_source_read(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "cut short");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

// One PNG decompression; libpng's failures come back as false. The functions
// that call setjmp hold no object with a destructor, and nothing thrown
// passes through libpng.
class PngReader {
 public:
  PngReader(const uint8_t* data, size_t size) : source_{data, size, 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Reads the header and asks for 8-bit samples: palettes become RGB, or
  // RGBA with a transparency chunk; a transparent grey or colour becomes an
  // alpha channel.
  bool read_header() {
    if (png_ == nullptr || info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &source_, png_source_read);
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // MAX_PIXELS decides
    // No chunk holds more than the file, nor, unpacked, much more than a
    // profile or a text needs (claims past the file's end are refused before
    // libpng reads them: it only warns of them, then takes and clears the
    // memory claimed). The pixels (IDAT) are streamed and have their own limit.
    png_set_chunk_malloc_max(png_, std::max<png_alloc_size_t>(source_.size, MIN_CHUNK_LIMIT));
    png_set_chunk_cache_max(png_, MAX_ANCILLARY_CHUNKS);
    png_read_info(png_, info_);
    const int colour = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    if (depth == 16) png_set_strip_16(png_);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (png_get_valid(png_, info_, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png_);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    channels_ = png_get_channels(png_, info_);
    return png_get_bit_depth(png_, info_) == 8 && channels_ >= 1 && channels_ <= 4 &&
           png_get_rowbytes(png_, info_) == size_t{width_} * channels_;
  }

  bool decode(cv::Mat& out) {
    if (setjmp(png_jmpbuf(png_))) return false;
    out = big_mat(static_cast<int>(height_), static_cast<int>(width_), CV_8UC(channels_));
    rows_.resize(height_);
    for (uint32_t y = 0; y < height_; ++y) rows_[y] = out.ptr<png_byte>(static_cast<int>(y));
    png_read_image(png_, rows_.data());
    // The chunks after the pixels are not needed: the records come from exiv2.
    return true;
  }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngSource source_;
  uint32_t width_ = 0, height_ = 0;
  int channels_ = 0;
  std::vector<png_bytep> rows_;
};

// Whether a chunk before the pixels claims more bytes than the file has
// left: a file cut short, or a header claiming gigabytes in a few dozen
// bytes. The chunks are stepped over by their lengths, not read.
bool chunk_runs_past_end(const uint8_t* data, size_t size) {
  constexpr size_t SIGNATURE = 8, FRAME = 12;  // length, type and CRC around the data
  for (size_t at = SIGNATURE; size - at >= 8;) {
    const uint32_t length = be32(data + at);
    const std::string_view type(reinterpret_cast<const char*>(data + at + 4), 4);
    if (type == "IDAT" || type == "IEND") return false;
    if (size - at < FRAME || length > size - at - FRAME) return true;
    at += FRAME + length;
  }
  return false;
}

}  // namespace

Mode mode_of_channels(int channels) {
  switch (channels) {
    case 1:
      return Mode::L;
    case 2:
      return Mode::LA;
    case 4:
      return Mode::RGBA;
    default:
      return Mode::RGB;
  }
}

Image decode_png(const Bytes& bytes, const std::string& name) {
  if (chunk_runs_past_end(bytes.data.get(), bytes.size)) damaged(name);
  PngReader reader(bytes.data.get(), bytes.size);
  if (!reader.read_header()) damaged(name);
  check_pixels(reader.width(), reader.height(), name);
  Image image;
  if (!reader.decode(image.pixels)) damaged(name);
  image.mode = mode_of_channels(image.pixels.channels());
  return image;
}

}  // namespace kelvaro::imaging::detail
