// What a picture file will take once decoded, read from its first bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>

namespace kelvaro::imaging {

// At most how many bytes open_image gives for the file: width × height × 4,
// from the header of a JPEG, PNG, WebP or BMP, without decoding a pixel.
// For any other file, or one whose header cannot be read, the largest
// picture open_image accepts (MAX_PIXELS × 4), so that work sized by this
// errs towards holding fewer pictures at once. Never throws.
size_t decoded_bytes_at_most(const std::filesystem::path& path);

// Width and height as the header of a JPEG, PNG, WebP or BMP file states
// them (as stored, before any EXIF turn); {0, 0} for any other file, one
// that is no regular file (never opened), or one whose header cannot be
// read. Never throws.
std::pair<long long, long long> header_picture_size(const std::filesystem::path& path);

}  // namespace kelvaro::imaging
