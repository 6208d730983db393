// Metadata records through exiv2. This is the one place the program calls
// exiv2: it keeps global state (its XMP toolkit, its log level), so every
// call here holds one lock, and no exiv2 type leaves this file pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"

namespace kelvaro::imaging {

// One EXIF entry as a reader of its meaning needs it.
struct ExifValue {
  // An ASCII entry's bytes as stored (terminator and any padding included);
  // any other entry as exiv2 writes its value.
  std::string text;
  // Each component of the entry as a number; nothing for a component that
  // is not one (text, undefined bytes) or a fraction over zero.
  std::vector<std::optional<double>> numbers;
};

// Entries by key ("Exif.Image.Make"); a key the record lacks is left out.
using ExifValues = std::map<std::string, ExifValue>;

// The asked entries of the EXIF record exiv2 finds in a whole file's bytes.
// Throws ImageError when exiv2 knows no picture in them.
ExifValues file_exif_values(std::string_view file, const std::vector<std::string>& keys,
                            const std::string& name);

// The asked entries of a TIFF-structured EXIF block (as Metadata::exif
// holds). Throws ImageError when the block cannot be read.
ExifValues exif_values(const std::string& block, const std::vector<std::string>& keys,
                       const std::string& name);

namespace detail {

// The orientation entry of a TIFF-structured EXIF block; 1 when there is
// none or it cannot be read.
int exif_orientation(const std::string& exif);

// Removes the orientation entry from the EXIF and XMP records, re-encoding
// only the records that had one. A record exiv2 cannot read is kept as it was.
void drop_orientation(Metadata& meta);

// The records of a file other than JPEG and HEIF, and its orientation (1
// when it has none). Nothing when exiv2 cannot read them.
int read_metadata(const uint8_t* data, size_t size, Metadata& meta);

}  // namespace detail

}  // namespace kelvaro::imaging
