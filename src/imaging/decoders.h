// Internal to the imaging library: the format front ends behind
// open_image_reduced, which reads the file, tells its format, checks its
// claimed size and turns the result upright.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/decode.h"
#include "imaging/image.h"

namespace kelvaro::imaging::detail {

struct BigFree {
  size_t size;
  void operator()(uint8_t* p) const { big_free(p, size); }
};

// A whole file in memory.
struct Bytes {
  std::unique_ptr<uint8_t[], BigFree> data{nullptr, BigFree{0}};
  size_t size = 0;
};

// Throws ImageError when width x height is over MAX_PIXELS.
void check_pixels(long long width, long long height, const std::string& name);

// The failures a front end reports, each naming the file. A file whose first
// bytes say it is a format we read is a picture: when its decoder then fails
// or warns of lost data, the picture is damaged, not "not a picture".
[[noreturn]] void damaged(const std::string& name);
[[noreturn]] void no_reader(const std::string& name);

// What a front end gives back.
struct Decoded {
  Image image;  // as stored, unless upright
  int orientation = 1;
  bool upright = false;  // the decoder has applied the orientation itself
  int scale = 8;         // in eighths
  int full_width = 0, full_height = 0;  // full size, as stored unless upright
};

// JPEG, at the smallest eighth of its size that options allow; the records
// come from its markers.
Decoded decode_jpeg(const Bytes& bytes, const OpenOptions& options, const std::string& name);
// HEIF, already upright, with its records.
Decoded decode_heif(const Bytes& bytes, const std::string& name);
// Makes libheif decode HEVC through a decoder that fails on coded data with
// errors instead of concealing them. Once, after heif_init.
void register_hevc_decoder();

// Pixels as stored, without records.
Image decode_png(const Bytes& bytes, const std::string& name);
Image decode_webp(const Bytes& bytes, const std::string& name);
Image decode_tiff(const Bytes& bytes, const std::string& name);
Image decode_bitmap(const Bytes& bytes, const std::string& name);

// L, LA, RGB or RGBA by the number of 8-bit channels.
Mode mode_of_channels(int channels);

}  // namespace kelvaro::imaging::detail
