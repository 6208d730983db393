/*
 * Decodes a WebP held in memory to RGB, or to RGBA when its header reports alpha. The header is
 * read first so that the size can be checked before the pixel buffer is allocated, and libwebp
 * then writes straight into that buffer.
 */
#include "imaging/decoders.h"

#include <opencv2/core.hpp>
#include <webp/decode.h>

namespace kelvaro::imaging::detail {

Image decode_webp(const Bytes& bytes, const std::string& name) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data.get(), bytes.size, &features) != VP8_STATUS_OK ||
      features.width <= 0 || features.height <= 0) {
    damaged(name);
  }
  check_pixels(features.width, features.height, name);
  Image image;
  image.mode = features.has_alpha ? Mode::RGBA : Mode::RGB;
  image.pixels = big_mat(features.height, features.width, CV_8UC(channels(image.mode)));
  uint8_t* const out = image.pixels.data;
  // libwebp gets the buffer's size and stride in bytes, and refuses a buffer too small for the
  // picture.
  const size_t size = image.pixels.step * static_cast<size_t>(image.pixels.rows);
  const int stride = static_cast<int>(image.pixels.step);
  const uint8_t* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data.get(), bytes.size, out, size, stride)
          : WebPDecodeRGBInto(bytes.data.get(), bytes.size, out, size, stride);
  if (done == nullptr) damaged(name);
  return image;
}

}  // namespace kelvaro::imaging::detail
