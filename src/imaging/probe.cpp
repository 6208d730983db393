#include "imaging/probe.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <tuple>
#include <vector>

#include "imaging/decode.h"
#include "imaging/sniff.h"

namespace kelvaro::imaging {

namespace {

using detail::be16;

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
  // Opening a named pipe would wait for a writer: only files are looked into.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return unknown;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(detail::SNIFF_BYTES);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  in.clear();
  const detail::Format format = detail::sniff(head.data(), head.size());
  long long width = 0, height = 0;
  if (format == detail::Format::jpeg) {
    if (!jpeg_size(in, width, height)) return unknown;
  } else {
    std::tie(width, height) = detail::header_size(format, head.data(), head.size());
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
