// Compressing photos to a size limit: each chosen photo becomes a JPEG no
// larger than the number of kilobytes typed, at the best quality that fits,
// made smaller only when even the lowest quality tried is too large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outputs.h"
#include "imaging/image.h"

namespace kelvaro::tools {

// The quality search runs over LOWEST_QUALITY..HIGHEST_QUALITY by halving.
inline constexpr int LOWEST_QUALITY = 20;
inline constexpr int HIGHEST_QUALITY = 95;
// When no quality fits, each side is shrunk to this share of itself (Lanczos)
// and the search runs again; a picture whose smaller side is under
// SMALLEST_SIDE is written at LOWEST_QUALITY as it is instead.
inline constexpr double SHRINK_STEP = 0.85;
inline constexpr int SMALLEST_SIDE = 80;
// The report shows this many lines; later photos are written all the same.
inline constexpr std::size_t REPORT_LINES = 12;

// A whole JPEG file in memory and the pixel size of the picture in it.
struct SizedJpeg {
  std::string bytes;
  int width = 0, height = 0;
};

// The best JPEG of image (any mode; alpha dropped without compositing, grey
// expanded to RGB) that is at most max_bytes long (fractions allowed): the
// highest quality that the search finds fitting, with optimised Huffman
// tables and no metadata, shrunk by SHRINK_STEP until one fits. A picture
// that never fits ends at quality LOWEST_QUALITY, without optimisation, once
// its smaller side is under SMALLEST_SIDE, however large that is. image is
// not changed. Throws ImageError.
SizedJpeg jpeg_under(const imaging::Image& image, double max_bytes);

// The limit typed in kilobytes, as bytes (× 1024, not rounded): a decimal
// number read by core::parse_number. Nothing for text that is not a number
// or a limit that is not finite.
std::optional<double> limit_bytes(std::string_view kilobytes);

// The maximum width typed: Western or Arabic-Indic digits only, blanks
// around them allowed. 0, meaning no limit, for any other text and for 0.
int max_width(std::string_view text);

// Where the compressed copy of source goes: source without its extension,
// then " - {n}KB.jpg", n the limit's whole kilobytes truncated towards zero.
std::filesystem::path compressed_path(const std::filesystem::path& source, double max_bytes);

// One photo done.
struct CompressedPhoto {
  std::filesystem::path output;
  std::uintmax_t source_size = 0;  // the source file's size on disk
  std::size_t size = 0;            // bytes written
  int width = 0, height = 0;       // the picture encoded
};

// Opens source upright, shrinks it to at most width_limit pixels wide
// (bicubic, never enlarged; 0 for no limit), finds its jpeg_under and writes
// it to compressed_path through chosen (core::Sources::write: the window
// replaces an earlier copy; one of chosen, an earlier output chosen again,
// is never written over). The source is not changed.
// Throws ImageError (opening, encoding, writing).
// A folder given puts the copy there under the same name instead.
CompressedPhoto compress_photo(const std::filesystem::path& source, double max_bytes, int width_limit,
                               const core::Sources& chosen = {}, const std::filesystem::path& folder = {});

// compress_photo for each source in order, done told after each is written.
// The first failure ends the batch and is thrown; what was written stays.
void compress_photos(const std::vector<std::filesystem::path>& sources, double max_bytes, int width_limit,
                     const std::function<void(const std::filesystem::path& source, const CompressedPhoto& photo)>& done);

// "photo.png: 2.4 MB ← 198.6 KB (1920×1080)".
std::string report_line(const std::filesystem::path& source, const CompressedPhoto& photo);

}  // namespace kelvaro::tools
