// Writing pictures. The format follows the file name's extension.
#pragma once

#include <filesystem>
#include <string>

#include "imaging/image.h"

namespace kelvaro::imaging {

struct JpegOptions {
  int quality = 75;
  bool optimize = false;     // optimised Huffman tables
  bool subsample = true;     // 4:2:0 chroma; false for 4:4:4
  int dpi = 0;               // recorded resolution; 0 records none
};

// Baseline JPEG, no metadata. RGB or L; other modes are converted first, a
// picture with alpha laid on white (imaging::flatten).
std::string encode_jpeg(const Image& image, const JpegOptions& options = {});
// PNG keeping the mode (LA as grey with alpha), no metadata.
std::string encode_png(const Image& image);
// Lossy WebP of the given quality (clamped to 1-100), alpha kept; grey is
// written as colour.
std::string encode_webp(const Image& image, int quality = 80);
// 24-bit bottom-up BMP (alpha dropped without compositing, grey as colour).
std::string encode_bmp(const Image& image);
// 8-bit TIFF keeping the mode (alpha unassociated), deflate-compressed.
std::string encode_tiff(const Image& image);

// The file save_image would write to path, as bytes. Throws ImageError for
// an unknown extension.
std::string encode_as(const Image& image, const std::filesystem::path& path, int quality = 95);

// Writes image to path in the format of its extension (.jpg/.jpeg, .png,
// .webp, .bmp, .tif/.tiff; any letter case). JPEG and WebP take quality.
// The file is written through core::write_file_atomic. Throws ImageError for
// an unknown extension, core::WriteError for a failed write.
void save_image(const Image& image, const std::filesystem::path& path, int quality = 95);

// The packed device-independent bitmap of an RGB copy of image: a 40-byte
// BITMAPINFOHEADER (24 bits, 3780 pixels per metre) then the rows bottom-up
// in B, G, R order, each padded to 4 bytes. What the Windows clipboard takes.
std::string dib_bytes(const Image& image);

}  // namespace kelvaro::imaging
