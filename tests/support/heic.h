// HEIC files for tests, written with libheif's own encoder.
#pragma once

#include <libheif/heif.h>

#include <cstring>
#include <string>

#include "imaging/image.h"

namespace kelvaro::testing {

namespace detail {
inline heif_error append_heic_bytes(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
}  // namespace detail

// The bytes of a HEIC holding a grey (L), RGB or RGBA picture at the given
// quality; exif, when given, is stored beside it. libheif stores alpha as a
// second coded picture.
inline std::string heic_bytes(const imaging::Image& picture, const std::string& exif = "", int quality = 90) {
  const int w = picture.width(), h = picture.height();
  const int channels = picture.pixels.channels();
  const bool grey = channels == 1;
  heif_context* ctx = heif_context_alloc();
  heif_image* image = nullptr;
  heif_image_create(w, h, grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                    grey ? heif_chroma_monochrome
                         : channels == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                    &image);
  const heif_channel plane_channel = grey ? heif_channel_Y : heif_channel_interleaved;
  heif_image_add_plane(image, plane_channel, w, h, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, plane_channel, &stride);
  for (int y = 0; y < h; ++y) {
    std::memcpy(plane + y * stride, picture.pixels.ptr(y), static_cast<size_t>(channels) * w);
  }
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, quality);
  heif_image_handle* handle = nullptr;
  heif_context_encode_image(ctx, image, encoder, nullptr, &handle);
  if (!exif.empty()) heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size()));
  std::string out;
  heif_writer writer{1, detail::append_heic_bytes};
  heif_context_write(ctx, &writer, &out);
  heif_image_handle_release(handle);
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(ctx);
  return out;
}

}  // namespace kelvaro::testing
