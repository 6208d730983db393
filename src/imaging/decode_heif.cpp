/*
 * Decodes the primary picture of a HEIF container with libheif, whose functions are called through
 * the table returned by heif_library. decode_heif makes sure the library is ready, opens the
 * container, checks the size, decodes to interleaved 8-bit RGB or RGBA and copies the pixels out
 * before the library's image is released. heif_metadata then gathers EXIF, XMP and a colour
 * profile, asking nclx_icc to build one when the file embeds none. Colours are not converted here;
 * the profile travels in the metadata.
 */
#include "imaging/decoders.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/colour_profile.h"
#include "imaging/heif_library.h"
#include "imaging/sniff.h"

namespace kelvaro::imaging::detail {

namespace {

// Deleters through the loaded library's table.
struct HeifContextFree {
  void operator()(heif_context* p) const { heif_library().heif_context_free(p); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* p) const { heif_library().heif_image_handle_release(p); }
};
struct HeifImageFree {
  void operator()(heif_image* p) const { heif_library().heif_image_release(p); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;
using HeifImage = std::unique_ptr<heif_image, HeifImageFree>;

// Without libheif or libde265 the program has no HEIF reader; why goes to
// stderr once.
void heif_start(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    const HeifLibrary& h = heif_library();
    if (!h.missing.empty()) {
      std::fprintf(stderr, "kelvaro: no HEIF reader: %s\n", h.missing.c_str());
      return;
    }
    h.heif_init(nullptr);
    register_hevc_decoder();
  });
  if (!heif_library().missing.empty()) no_reader(name);
}

// A colour description by code points (primaries and tone curve) as an ICC
// profile, so that it is converted like any other; nothing for sRGB's own
// (or unstated) ones, and for the HDR curves, which have no sRGB rendering.
std::string nclx_icc(const heif_image_handle* handle) {
  const HeifLibrary& h = heif_library();
  heif_color_profile_nclx* raw = nullptr;
  if (h.heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || raw == nullptr) return {};
  // Owns the structure from here on, so every return below frees it.
  const std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(
      raw, h.heif_nclx_color_profile_free);
  const int primaries = nclx->color_primaries;
  const int transfer = nclx->transfer_characteristics;
  // Unspecified values count as sRGB's, so a file that states neither gets no profile and its
  // pixels are left alone.
  const bool srgb_primaries = primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                              primaries == heif_color_primaries_unspecified;
  const bool srgb_transfer = transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
                             transfer == heif_transfer_characteristic_unspecified;
  if (srgb_primaries && srgb_transfer) return {};
  static constexpr double BT709[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  static constexpr double D65[2] = {0.3127, 0.3290};
  const double given[6] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,
                           nclx->color_primary_green_x, nclx->color_primary_green_y,
                           nclx->color_primary_blue_x,  nclx->color_primary_blue_y};
  const double given_white[2] = {nclx->color_primary_white_x, nclx->color_primary_white_y};
  // With unspecified primaries the coordinates in the structure cannot be relied on, so the BT.709
  // ones and D65 are used instead.
  const double* xy = srgb_primaries ? BT709 : given;
  const double* white = srgb_primaries ? D65 : given_white;
  // An unspecified curve is passed as sRGB's, because rgb_profile returns an empty string for
  // codes it does not list. Display P3 primaries with the sRGB curve thus give a P3 profile, while
  // PQ gives none.
  return rgb_profile(xy, white, srgb_transfer ? heif_transfer_characteristic_IEC_61966_2_1 : transfer);
}

Metadata heif_metadata(const heif_image_handle* handle) {
  const HeifLibrary& h = heif_library();
  Metadata meta;
  const int count = h.heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  // The count is clamped because a negative one, cast to size_t, would ask for an enormous vector.
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
  h.heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  for (heif_item_id id : ids) {
    const std::string_view type = h.heif_image_handle_get_metadata_type(handle, id);
    const char* content = h.heif_image_handle_get_metadata_content_type(handle, id);
    const bool xmp = type == "mime" && content != nullptr &&
                     std::string_view(content) == "application/rdf+xml";
    // Other kinds of block are skipped, as are blocks that cannot be read; neither makes the
    // picture fail. Of several EXIF or XMP blocks the first usable one is kept.
    if (type != "Exif" && !xmp) continue;
    std::string data(h.heif_image_handle_get_metadata_size(handle, id), '\0');
    if (h.heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) continue;
    if (xmp) {
      if (meta.xmp.empty()) meta.xmp = std::move(data);
      continue;
    }
    // A 4-byte offset to the TIFF header comes first; the bytes it skips
    // are normally "Exif\0\0".
    if (data.size() < 4 || !meta.exif.empty()) continue;
    // With offset 0 and "Exif\0\0" next, start is 4 and the test below moves it to 10. With offset
    // 6 it is 10 at once, already at the TIFF header, and the test finds nothing to skip.
    size_t start = 4 + be32(reinterpret_cast<const uint8_t*>(data.data()));
    // An offset pointing past the block leaves no EXIF to take, and substr would throw for a start
    // beyond the end.
    if (start >= data.size()) continue;
    if (data.compare(start, 6, std::string_view("Exif\0\0", 6)) == 0) start += 6;
    meta.exif = data.substr(start);
  }
  const heif_color_profile_type profile = h.heif_image_handle_get_color_profile_type(handle);
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    std::string icc(h.heif_image_handle_get_raw_color_profile_size(handle), '\0');
    if (!icc.empty() &&
        h.heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
      meta.icc = std::move(icc);
    }
  }
  // An embedded ICC profile takes precedence; the code points are consulted only when there is
  // none or it could not be read.
  if (meta.icc.empty()) meta.icc = nclx_icc(handle);
  return meta;
}

}  // namespace

// The decoder applies the container's rotation and mirroring itself, so the
// result is already upright.
Decoded decode_heif(const Bytes& bytes, const std::string& name) {
  const HeifLibrary& h = heif_library();
  heif_start(name);
  HeifContext ctx(h.heif_context_alloc());
  if (!ctx) damaged(name);
  // The context keeps pointing into bytes instead of copying it, so the buffer has to outlive ctx.
  // It does, as the caller holds it for the whole call.
  if (h.heif_context_read_from_memory_without_copy(ctx.get(), bytes.data.get(), bytes.size, nullptr)
          .code != heif_error_Ok) {
    damaged(name);
  }
  heif_image_handle* raw_handle = nullptr;
  if (h.heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) {
    damaged(name);
  }
  HeifHandle handle(raw_handle);
  Decoded out;
  out.full_width = h.heif_image_handle_get_width(handle.get());
  out.full_height = h.heif_image_handle_get_height(handle.get());
  // Checked on the size the container states, before libheif allocates memory for the decoded
  // picture.
  check_pixels(out.full_width, out.full_height, name);

  const bool alpha = h.heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* raw_image = nullptr;
  // Strict: a picture libheif had to patch up is refused rather than shown
  // with made-up parts, and so is one it decoded with warnings.
  const std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
      h.heif_decoding_options_alloc(), h.heif_decoding_options_free);
  // Allocation of the options may fail; the null pointer passed on then means libheif's defaults.
  if (options) options->strict_decoding = 1;
  const heif_error error =
      h.heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
  // Wrapped before the error is looked at, so that an image returned along with an error is freed
  // when damaged or no_reader throws.
  HeifImage image(raw_image);
  if (image && h.heif_image_get_decoding_warnings(image.get(), 0, nullptr, 0) > 0) damaged(name);
  if (error.code != heif_error_Ok || !image) {
    // A codec or feature the library lacks is reported as having no reader, so an intact file is
    // not called damaged.
    if (error.code == heif_error_Unsupported_feature ||
        error.subcode == heif_suberror_Unsupported_codec) {
      no_reader(name);
    }
    damaged(name);
  }
  int stride = 0;
  const uint8_t* plane = h.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = h.heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = h.heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0) damaged(name);
  out.image.mode = alpha ? Mode::RGBA : Mode::RGB;
  // Rows in the plane may be padded, so the matrix is laid over it with libheif's stride. The
  // clone is essential: the plane belongs to image, which is released on return.
  out.image.pixels = cv::Mat(height, width, CV_8UC(alpha ? 4 : 3), const_cast<uint8_t*>(plane),
                             static_cast<size_t>(stride))
                         .clone();
  // Replaces the container's stated size with that of the decoded picture, so the reported size
  // agrees with the pixels.
  out.full_width = width;
  out.full_height = height;
  out.image.meta = heif_metadata(handle.get());
  return out;
}

}  // namespace kelvaro::imaging::detail
