// Internal to the imaging library: a TIFF file in memory for libtiff, read
// from borrowed bytes or written into a growing string.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvaro::imaging::detail {

struct TiffMemory {
  const uint8_t* data = nullptr;  // the bytes read, when out is null
  size_t size = 0;
  std::string* out = nullptr;  // the bytes written, when reading nothing else
  uint64_t at = 0;
  // Set when libtiff reports an error on the handle. Many of its decoders
  // (the fax ones among them) report bad data and carry on with what they
  // make of it, so a read that returned is no proof of a whole picture.
  bool failed = false;
};

// TIFFClientOpen on memory, which must outlive the handle. mode as libtiff
// takes it ("r", "wl"). The handle's errors set memory.failed and its
// warnings are dropped; neither reaches stderr.
TIFF* open_tiff_memory(TiffMemory& memory, const char* name, const char* mode);

}  // namespace kelvaro::imaging::detail
