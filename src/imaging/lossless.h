// Copies of a JPEG or PNG file without its metadata records, made without
// decoding and encoding the picture again: its compressed data is kept as
// it is, so the copy loses nothing of its quality.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvaro::imaging {

struct LosslessCopy {
  std::string bytes;
  // The picture was turned by its EXIF orientation on its coded blocks and
  // lost this many columns and rows at its right and bottom edges, the part
  // of a block that cannot be turned (0 when its size is a multiple of
  // the block size).
  int trimmed_columns = 0, trimmed_rows = 0;
};

// A JPEG without its records: every APPn segment other than a JFIF APP0, an
// ICC profile's APP2 (the colours depend on it, since the pixels stay as
// stored) and an Adobe APP14 (it says how the colours are coded) is
// dropped, and so are comments and anything after the end of the picture.
// A picture with an EXIF orientation other than 1 is turned upright on its
// coded blocks with libjpeg-turbo's lossless transform, so its decoded
// pixels are those of the source turned. Throws ImageError (naming name)
// for a damaged file.
LosslessCopy lossless_jpeg(std::string_view jpeg, const std::string& name);

// A PNG without eXIf, tEXt, iTXt, zTXt and tIME chunks; every other chunk
// is kept byte for byte. Nothing when its EXIF (in eXIf or in a text chunk)
// says it is to be shown turned
// (it has to be turned pixel by pixel, which a PNG re-encoded loses nothing
// by). Throws ImageError (naming name) for a damaged file.
std::optional<std::string> lossless_png(std::string_view png, const std::string& name);

}  // namespace kelvaro::imaging
