// libheif's own HEVC decoder lets libde265 conceal errors in the coded data
// and keeps quiet about them, so a HEIC whose container is whole but whose
// picture data is garbled decodes "successfully" to a smeared picture. This
// decoder takes its place: the same libde265 decodes the stream once, and
// whatever libde265 had to conceal makes the picture damaged. libheif hands
// it every coded picture a HEIF holds (the image, each tile of a grid, the
// alpha plane), so each is checked.
#include "imaging/decoders.h"

#include <cstring>
#include <memory>

#include "imaging/heif_library.h"
#include "imaging/sniff.h"

namespace kelvaro::imaging::detail {

namespace {

constexpr heif_error OK{heif_error_Ok, heif_suberror_Unspecified, "Success"};
constexpr heif_error CORRUPT{heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                             "the HEVC data has errors the decoder had to conceal"};
constexpr heif_error CUT{heif_error_Decoder_plugin_error, heif_suberror_End_of_data,
                         "an HEVC unit runs past the end of the data"};
constexpr heif_error NO_PICTURE{heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                "the HEVC data holds no picture"};
constexpr heif_error NO_MEMORY{heif_error_Memory_allocation_error, heif_suberror_Unspecified,
                               "out of memory for the HEVC picture"};

struct HevcDecoder {
  de265_decoder_context* ctx = nullptr;
};

// Warnings about the decoder's own means, not about the data: threads it
// could not use, memory for the in-loop filter, an SEI message (not pixels)
// it could not read.
bool is_about_the_data(de265_error warning) {
  switch (warning) {
    case DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING:
    case DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM:
    case DE265_WARNING_CANNOT_APPLY_SAO_OUT_OF_MEMORY:
    case DE265_WARNING_SPS_MISSING_CANNOT_DECODE_SEI:
      return false;
    default:
      return true;
  }
}

const char* plugin_name() { return "Kelvaro HEVC (libde265, errors reported)"; }

int supports(heif_compression_format format) {
  // Above libheif's default of 100, so that this decoder is chosen.
  return format == heif_compression_HEVC ? 200 : 0;
}

heif_error new_decoder(void** out) {
  auto decoder = std::make_unique<HevcDecoder>();
  decoder->ctx = heif_library().de265_new_decoder();
  if (decoder->ctx == nullptr) return NO_MEMORY;
  *out = decoder.release();
  return OK;
}

void free_decoder(void* opaque) {
  auto* decoder = static_cast<HevcDecoder*>(opaque);
  heif_library().de265_free_decoder(decoder->ctx);
  delete decoder;
}

// Concealed errors are always an error, never a warning on the picture:
// libheif 1.15 does not pass the caller's strictness on for every picture
// (not for one of odd size, which it crops after decoding), and a warning
// put on such a picture is lost with the uncropped copy.
void set_strict(void*, int) {}

// libheif passes the units of the decoder configuration and of the item's
// data alike, each after a 4-byte big-endian length.
heif_error push_data(void* opaque, const void* data, size_t size) {
  auto* decoder = static_cast<HevcDecoder*>(opaque);
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) return CUT;
    const uint32_t length = be32(bytes + at);
    at += 4;
    if (length > size - at) return CUT;
    if (heif_library().de265_push_NAL(decoder->ctx, bytes + at, static_cast<int>(length), 0, nullptr) !=
        DE265_OK) {
      return NO_MEMORY;
    }
    at += length;
  }
  return OK;
}

// A libheif picture with the planes of a decoded one, copied row by row at
// their own bit depth.
heif_error to_heif_image(const de265_image* picture, heif_image** out) {
  const HeifLibrary& h = heif_library();
  const de265_chroma chroma = h.de265_get_chroma_format(picture);
  const bool mono = chroma == de265_chroma_mono;
  heif_image* raw = nullptr;
  // de265_chroma and heif_chroma number mono, 4:2:0, 4:2:2 and 4:4:4 alike.
  heif_error error = h.heif_image_create(h.de265_get_image_width(picture, 0), h.de265_get_image_height(picture, 0),
                                         mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                         static_cast<heif_chroma>(chroma), &raw);
  if (error.code != heif_error_Ok) return error;
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, h.heif_image_release);
  const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    const int width = h.de265_get_image_width(picture, c);
    const int height = h.de265_get_image_height(picture, c);
    const int depth = h.de265_get_bits_per_pixel(picture, c);
    error = h.heif_image_add_plane(image.get(), channels[c], width, height, depth);
    if (error.code != heif_error_Ok) return error;
    int from_stride = 0, to_stride = 0;
    const uint8_t* from = h.de265_get_image_plane(picture, c, &from_stride);
    uint8_t* to = h.heif_image_get_plane(image.get(), channels[c], &to_stride);
    if (from == nullptr || to == nullptr) return NO_MEMORY;
    const size_t row = static_cast<size_t>(width) * ((depth + 7) / 8);
    for (int y = 0; y < height; ++y) {
      std::memcpy(to + static_cast<ptrdiff_t>(y) * to_stride, from + static_cast<ptrdiff_t>(y) * from_stride, row);
    }
  }
  *out = image.release();
  return OK;
}

heif_error decode_image(void* opaque, heif_image** out) {
  const HeifLibrary& h = heif_library();
  auto* decoder = static_cast<HevcDecoder*>(opaque);
  h.de265_flush_data(decoder->ctx);
  heif_image* decoded = nullptr;
  heif_error result = OK;
  for (int more = 1; more != 0;) {
    more = 0;
    const de265_error error = h.de265_decode(decoder->ctx, &more);
    if (error != DE265_OK) {
      result = CORRUPT;
      break;
    }
    // An item holds one picture; any after the first are not shown.
    if (const de265_image* picture = h.de265_get_next_picture(decoder->ctx)) {
      if (decoded == nullptr) result = to_heif_image(picture, &decoded);
      h.de265_release_next_picture(decoder->ctx);
      if (result.code != heif_error_Ok) break;
    }
  }
  bool concealed = false;
  for (de265_error warning; (warning = h.de265_get_warning(decoder->ctx)) != DE265_OK;) {
    if (is_about_the_data(warning)) concealed = true;
  }
  if (result.code == heif_error_Ok && decoded == nullptr) result = NO_PICTURE;
  if (result.code == heif_error_Ok && concealed) result = CORRUPT;
  if (result.code != heif_error_Ok) {
    if (decoded != nullptr) h.heif_image_release(decoded);
    return result;
  }
  *out = decoded;
  return OK;
}

const heif_decoder_plugin HEVC_DECODER = {
    3,  // the plugin interface of libheif 1.15
    plugin_name,
    nullptr,
    nullptr,
    supports,
    new_decoder,
    free_decoder,
    push_data,
    decode_image,
    set_strict,
    "kelvaro-hevc",
};

}  // namespace

void register_hevc_decoder() { heif_library().heif_register_decoder_plugin(&HEVC_DECODER); }

}  // namespace kelvaro::imaging::detail
