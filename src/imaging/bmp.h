// Windows bitmaps, read by our own code. Used by the decoder only.
//
// OpenCV's reader is linked, but the one in use (4.6) gets common bitmaps
// wrong: it drops the alpha of 32-bit pixels whose V4/V5 header gives an
// alpha mask without bit fields (what image editors write for transparent
// bitmaps), makes the unused fourth byte of a 32-bit bitmap with no alpha
// mask into alpha, reads 10-10-10 masks as bytes, and refuses 16-bit masks
// other than 5-5-5 and 5-6-5 (ARGB 4-4-4-4 for one). Reading the
// format ourselves is small and keeps every mask exact.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "imaging/image.h"

namespace kelvaro::imaging {

enum class BmpResult {
  ok,
  broken,       // not a bitmap, or cut short, or sizes and offsets that do not add up
  unsupported,  // a bitmap holding JPEG, PNG or Huffman-coded pixels
};

// Reads a "BM" file: the OS/2 12-byte header, the OS/2 2.x header whole (64
// bytes) or cut to 16, BITMAPINFOHEADER and its V2 to V5 successors; bottom-up or top-down rows; 1, 4 and 8-bit palettes, RLE4
// and RLE8 (all become RGB); 16 and 32-bit pixels as 5-5-5 or by bit fields;
// 24-bit pixels. The result is RGBA only when the header gives an alpha mask
// and some pixel has a non-zero alpha; otherwise RGB. Never reads outside the
// size bytes at data. On ok, image.pixels and image.mode are set, the pixel
// memory coming from allocator.
BmpResult decode_bmp(const uint8_t* data, size_t size, cv::MatAllocator* allocator, Image& image);

}  // namespace kelvaro::imaging
