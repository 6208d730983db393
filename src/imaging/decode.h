// Opening photos the right way up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"

namespace kelvaro::imaging {

// Pictures larger than this many pixels are refused instead of exhausting memory.
inline constexpr long long MAX_PIXELS = 180'000'000;
// Files larger than this are refused before they are read: no photo comes
// near it, and reading a film or a disk image whole would exhaust memory.
inline constexpr long long MAX_FILE_BYTES = 1LL << 30;

// How much of the picture the caller needs. A JPEG can then be decoded at 1/2,
// 1/4 or 1/8 scale in the decoder itself while still giving at least that.
struct OpenOptions {
  enum class Reduce {
    none,   // the full picture
    cover,  // it will be reduced to cover box_width x box_height (cropping)
    fit,    // it will be reduced to fit inside box_width x box_height
  };
  Reduce reduce = Reduce::none;
  int box_width = 0, box_height = 0;  // in upright (oriented) pixels
};

struct Opened {
  Image image;      // upright, decoded, detached from the file
  double scale = 1; // image size / upright full size (1, 1/2, 1/4 or 1/8)
  int full_width = 0, full_height = 0;  // upright full size
};

// Opens JPEG, PNG, WebP, BMP, TIFF, and HEIC/HEIF/AVIF once the HEIF decoder is
// registered (a path ending in .heic, .heif or .avif, in any letter case,
// registers it for the rest of the process). The EXIF orientation is applied
// (HEIF containers carry their own rotation, which the decoder applies) and
// removed from the kept EXIF and XMP. Palette pictures come back RGB or RGBA;
// a PNG's transparent shade or colour becomes an alpha channel (LA or RGBA).
// Only the first bytes of a file are read until they show a format read
// here. Throws ImageError: missing or unreadable file, no regular file (a
// named pipe or a device, refused unopened), not a picture, a
// picture format not read here (named), no decoder, a file over
// MAX_FILE_BYTES, too many pixels, and a picture that is damaged: cut short
// or with corrupt data, which is never passed off as whole.
Opened open_image_reduced(const std::filesystem::path& path, const OpenOptions& options);
Image open_image(const std::filesystem::path& path);

// The same for a picture already in memory (one from the clipboard); name
// stands for the file in messages. HEIF only once the decoder is registered.
Image open_image_bytes(std::string_view bytes, const std::string& name);

// The whole file of a picture, read with the same look before reading as
// open_image (a format read here, at most MAX_FILE_BYTES), for readers of
// its records that need the bytes rather than the pixels. Throws ImageError
// with the same messages.
std::string read_picture_file(const std::filesystem::path& path);

// Whether the first bytes of a file show a picture format read here (HEIF
// included), as open_image would judge them before reading the rest. False
// for a folder, a missing file or one that cannot be read. Never throws.
bool looks_like_picture(const std::filesystem::path& path);

// The pictures directly inside a folder, as looks_like_picture judges them,
// sorted by name; hidden files (a name starting with a dot, among them other
// programs' temporaries still being written) stay out. Empty for a folder
// that cannot be read. Never throws.
std::vector<std::filesystem::path> pictures_in(const std::filesystem::path& folder);

// Whether the HEIF decoder has been registered in this process.
bool heif_registered();

}  // namespace kelvaro::imaging
