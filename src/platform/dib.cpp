/*
 * Builds the 14-byte BMP file header from fields of the bitmap's info header, then appends the
 * bitmap unchanged.
 */
#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace kelvaro::platform {

std::string bmp_file_of_dib(std::string_view dib) {
  if (dib.size() < 40) return {};
  auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(dib[at])); };
  auto le32 = [&](size_t at) { return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24; };
  const uint32_t header = le32(0);
  const uint32_t bits = byte(14) | byte(15) << 8;
  const uint32_t compression = le32(16);
  constexpr uint32_t BITFIELDS = 3, ALPHABITFIELDS = 6;
  uint64_t colours = le32(32);
  // A count of zero means a full table at 8 bits or fewer: 8 bits give 256 entries of 4 bytes, so
  // a 40-byte header leads to offset 14 + 40 + 1024 = 1078.
  if (colours == 0 && bits <= 8) colours = uint64_t{1} << bits;
  uint64_t offset = 14 + uint64_t{header} + colours * 4;
  // Longer headers hold their masks inside, so only a 40-byte one adds them here.
  if (header == 40 && compression == BITFIELDS) offset += 12;
  if (header == 40 && compression == ALPHABITFIELDS) offset += 16;
  // A claimed table past the end gives an offset the reader refuses.
  const uint64_t total = dib.size() + 14;
  std::string file = "BM";
  for (uint64_t value : {total, uint64_t{0}, offset}) {
    // Clamped, so an oversized value cannot wrap round to a small, plausible one.
    const auto word = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
    for (int i = 0; i < 4; ++i) file += static_cast<char>((word >> (8 * i)) & 0xff);
  }
  file.append(dib);
  return file;
}

}  // namespace kelvaro::platform
