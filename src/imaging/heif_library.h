// libheif and libde265, reached through a table of their entry points. On
// Linux both are opened on the first HEIF picture rather than linked: with
// the encoders libheif pulls in (x265, aom, dav1d, ...) they are a dozen
// libraries that every program would otherwise load, and relocate, before
// its first frame, for a format few pictures come in. Windows links them.
#pragma once

#include <string>

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

namespace kelvaro::imaging::detail {

#define KELVARO_HEIF_ENTRIES(X)                           \
  X(heif_init)                                            \
  X(heif_register_decoder_plugin)                         \
  X(heif_context_alloc)                                   \
  X(heif_context_free)                                    \
  X(heif_context_read_from_memory_without_copy)           \
  X(heif_context_get_primary_image_handle)                \
  X(heif_image_handle_release)                            \
  X(heif_image_handle_get_width)                          \
  X(heif_image_handle_get_height)                         \
  X(heif_image_handle_has_alpha_channel)                  \
  X(heif_image_handle_get_nclx_color_profile)             \
  X(heif_nclx_color_profile_free)                         \
  X(heif_image_handle_get_number_of_metadata_blocks)      \
  X(heif_image_handle_get_list_of_metadata_block_IDs)     \
  X(heif_image_handle_get_metadata_type)                  \
  X(heif_image_handle_get_metadata_content_type)          \
  X(heif_image_handle_get_metadata_size)                  \
  X(heif_image_handle_get_metadata)                       \
  X(heif_image_handle_get_color_profile_type)             \
  X(heif_image_handle_get_raw_color_profile_size)         \
  X(heif_image_handle_get_raw_color_profile)              \
  X(heif_decoding_options_alloc)                          \
  X(heif_decoding_options_free)                           \
  X(heif_decode_image)                                    \
  X(heif_image_release)                                   \
  X(heif_image_get_decoding_warnings)                     \
  X(heif_image_get_plane_readonly)                        \
  X(heif_image_get_plane)                                 \
  X(heif_image_get_width)                                 \
  X(heif_image_get_height)                                \
  X(heif_image_create)                                    \
  X(heif_image_add_plane)

#define KELVARO_DE265_ENTRIES(X) \
  X(de265_new_decoder)           \
  X(de265_free_decoder)          \
  X(de265_push_NAL)              \
  X(de265_flush_data)            \
  X(de265_decode)                \
  X(de265_get_next_picture)      \
  X(de265_release_next_picture)  \
  X(de265_get_warning)           \
  X(de265_get_chroma_format)     \
  X(de265_get_image_width)       \
  X(de265_get_image_height)      \
  X(de265_get_bits_per_pixel)    \
  X(de265_get_image_plane)

// Each member is named after the function it points to.
struct HeifLibrary {
#define KELVARO_HEIF_ENTRY(name) decltype(&::name) name = nullptr;
  KELVARO_HEIF_ENTRIES(KELVARO_HEIF_ENTRY)
  KELVARO_DE265_ENTRIES(KELVARO_HEIF_ENTRY)
#undef KELVARO_HEIF_ENTRY
  std::string missing;  // why the libraries cannot be used, or empty
};

// The table, filled on the first call (thread-safe). When missing is not
// empty, no entry may be called: the program has no HEIF reader.
const HeifLibrary& heif_library();

}  // namespace kelvaro::imaging::detail
