#include "imaging/probe.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "imaging/decode.h"

namespace kelvaro::imaging {

namespace {

uint32_t be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A JPEG's size is in its first SOF segment, after any number of others
// (EXIF and ICC blocks can be long): the segments are skipped, not read.
bool jpeg_size(std::ifstream& in, long long& width, long long& height) {
  in.seekg(2);
  unsigned char m[9];
  while (in.read(reinterpret_cast<char*>(m), 4)) {
    if (m[0] != 0xFF) return false;
    const int marker = m[1];
    if (marker == 0xFF) {  // fill byte: step one on
      in.seekg(-3, std::ios::cur);
      continue;
    }
    const uint32_t length = be16(m + 2);
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (!in.read(reinterpret_cast<char*>(m), 5)) return false;
      height = be16(m + 1);
      width = be16(m + 3);
      return true;
    }
    if (marker == 0xD9 || marker == 0xDA || length < 2) return false;
    in.seekg(length - 2, std::ios::cur);
  }
  return false;
}

}  // namespace

std::pair<long long, long long> header_picture_size(const std::filesystem::path& path) {
  constexpr std::pair<long long, long long> unknown{0, 0};
  std::ifstream in(path, std::ios::binary);
  unsigned char head[64] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const size_t n = static_cast<size_t>(in.gcount());
  in.clear();
  long long width = 0, height = 0;
  static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 24 && std::equal(png, png + 8, head)) {
    width = be32(head + 16);
    height = be32(head + 20);
  } else if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    if (!jpeg_size(in, width, height)) return unknown;
  } else if (n >= 12 && std::string(reinterpret_cast<char*>(head), 4) == "RIFF" &&
             std::string(reinterpret_cast<char*>(head) + 8, 4) == "WEBP") {
    int w = 0, h = 0;
    if (!WebPGetInfo(head, n, &w, &h)) return unknown;
    width = w;
    height = h;
  } else if (n >= 26 && head[0] == 'B' && head[1] == 'M') {
    if (le32(head + 14) == 12) {  // the old OS/2 header: 16-bit sides
      width = head[18] | (head[19] << 8);
      height = head[20] | (head[21] << 8);
    } else {
      width = static_cast<int32_t>(le32(head + 18));
      height = std::llabs(static_cast<int32_t>(le32(head + 22)));
    }
  } else {
    return unknown;
  }
  return {width, height};
}

size_t decoded_bytes_at_most(const std::filesystem::path& path) {
  constexpr size_t largest = static_cast<size_t>(MAX_PIXELS) * 4;
  const auto [width, height] = header_picture_size(path);
  if (width <= 0 || height <= 0 || width > MAX_PIXELS / height) return largest;
  return static_cast<size_t>(width * height) * 4;
}

}  // namespace kelvaro::imaging
