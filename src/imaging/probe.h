// What a picture file will take once decoded, read from its first bytes.
#pragma once

#include <cstddef>
#include <filesystem>

namespace kelvaro::imaging {

// At most how many bytes open_image gives for the file: width × height × 4,
// from the header of a JPEG, PNG, WebP or BMP, without decoding a pixel.
// For any other file, or one whose header cannot be read, the largest
// picture open_image accepts (MAX_PIXELS × 4), so that work sized by this
// errs towards holding fewer pictures at once. Never throws.
size_t decoded_bytes_at_most(const std::filesystem::path& path);

}  // namespace kelvaro::imaging
