/*
 * Tells what a picture file is by comparing its first bytes with known signatures, then reads the
 * claimed width and height from fixed header offsets without decoding. sniff names the formats
 * that have a Format value, foreign_format names others as text, and header_size picks its offsets
 * by the Format it is given. That Format must be the one sniff returned for the same bytes, as the
 * TIFF branch reads the signature before checking the length. No state is kept between calls.
 */
#include "imaging/sniff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace kelvaro::imaging::detail {

namespace {

bool is_heif(const uint8_t* d, size_t n) {
  if (n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return false;
  static constexpr std::string_view brands[] = {"heic", "heix", "hevc", "heim", "heis",
                                                "mif1", "msf1", "avif", "avis"};
  auto known = [&](const uint8_t* b) {
    const std::string_view brand(reinterpret_cast<const char*>(b), 4);
    return std::find(std::begin(brands), std::end(brands), brand) != std::end(brands);
  };
  if (known(d + 8)) return true;
  // The box states its own length, cut here to the bytes at hand. The major brand sits at 8 and
  // compatible brands start at 16, past the four version bytes at 12. A box of 24 bytes thus has
  // two more brands to try, at 16 and 20.
  const size_t box = std::min<size_t>(be32(d), n);
  for (size_t at = 16; at + 4 <= box; at += 4) {
    if (known(d + at)) return true;
  }
  return false;
}

}  // namespace

Format sniff(const uint8_t* d, size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::jpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::png;
  // "BM" alone starts many a text; a bitmap's info header has one of a few sizes.
  if (n >= 18 && d[0] == 'B' && d[1] == 'M') {
    switch (le32(d + 14)) {
      case 12:
      case 16:  // OS/2 2.x, cut short
      case 40:
      case 52:
      case 56:
      case 64:
      case 108:
      case 124:
        return Format::bmp;
      default:
        break;
    }
  }
  if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) {
    return Format::webp;
  }
  // Classic TIFF, then BigTIFF.
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
                 std::memcmp(d, "II+\0", 4) == 0 || std::memcmp(d, "MM\0+", 4) == 0)) {
    return Format::tiff;
  }
  if (is_heif(d, n)) return Format::heif;
  return Format::other;
}

std::string_view foreign_format(const uint8_t* d, size_t n) {
  const std::string_view head(reinterpret_cast<const char*>(d), n);
  // substr shortens to what is there, so data shorter than the magic compares unequal and is not
  // read past its end.
  auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("GIF87a") || starts("GIF89a")) return "GIF";
  // Icons and cursors: a reserved zero, the type (1 or 2), at least one image.
  if (n >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0 && le16(d + 4) > 0) {
    return "ICO";
  }
  if (starts("8BPS")) return "PSD";
  // The explicit length is needed because the literal begins with a zero byte: taken as a plain C
  // string it would be empty and match everything.
  if (starts(std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) || starts("\xFF\x4F\xFF\x51")) return "JPEG 2000";
  if (starts(std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)) || starts("\xFF\x0A")) return "JPEG XL";
  if (starts("qoif")) return "QOI";
  if (starts("\x76\x2F\x31\x01")) return "OpenEXR";
  if (starts("#?RADIANCE") || starts("#?RGBE")) return "HDR";
  if (starts("DDS ")) return "DDS";
  if (starts("gimp xcf")) return "XCF";
  // Netpbm: P1 to P7, then white space.
  if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7' &&
      (d[2] == ' ' || d[2] == '\n' || d[2] == '\r' || d[2] == '\t')) {
    return "PNM";
  }
  // SVG is text: an XML declaration or comments may come first.
  size_t text = 0;
  // A match proves at least three bytes, so text never passes n and the substr calls below cannot
  // throw.
  if (starts("\xEF\xBB\xBF")) text = 3;
  while (text < n && (head[text] == ' ' || head[text] == '\n' || head[text] == '\r' || head[text] == '\t')) ++text;
  if (head.substr(text, 4) == "<svg" ||
      ((head.substr(text, 5) == "<?xml" || head.substr(text, 4) == "<!--" || head.substr(text, 9) == "<!DOCTYPE") &&
       head.find("<svg") != std::string_view::npos)) {
    return "SVG";
  }
  return {};
}

std::pair<long long, long long> header_size(Format format, const uint8_t* d, size_t n) {
  switch (format) {
    case Format::png:
      if (n >= 24 && std::memcmp(d + 12, "IHDR", 4) == 0) return {be32(d + 16), be32(d + 20)};
      break;
    case Format::bmp:
      if (n >= 26) {
        // The 12-byte header stores 16-bit sizes; the others are read as signed 32-bit ones.
        if (le32(d + 14) == 12) return {le16(d + 18), le16(d + 20)};
        const auto w = static_cast<int32_t>(le32(d + 18));
        const auto h = static_cast<int32_t>(le32(d + 22));
        // A negative height marks rows stored top down. llabs works in 64 bits, so even the lowest
        // int32_t has a positive counterpart.
        return {std::llabs(w), std::llabs(h)};
      }
      break;
    case Format::webp:
      if (n >= 30 && std::memcmp(d + 12, "VP8 ", 4) == 0) {
        // The low 14 bits hold the size; the top two are a scaling hint.
        return {le16(d + 26) & 0x3FFF, le16(d + 28) & 0x3FFF};
      }
      if (n >= 25 && std::memcmp(d + 12, "VP8L", 4) == 0) {
        const uint32_t bits = le32(d + 21);
        // Each side is stored less one in 14 bits, width lowest, so a stored 639 means 640.
        return {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
      }
      // Two 24-bit fields end at byte 30: read as three bytes each, never four.
      if (n >= 30 && std::memcmp(d + 12, "VP8X", 4) == 0) return {le24(d + 24) + 1, le24(d + 27) + 1};
      break;
    case Format::tiff: {
      // BigTIFF is left to the decoder, which checks the size before reading pixels.
      if (d[2] == '+' || d[3] == '+') break;
      const bool le = d[0] == 'I';
      auto u16 = [&](size_t at) { return le ? le16(d + at) : be16(d + at); };
      auto u32 = [&](size_t at) { return le ? le32(d + at) : be32(d + at); };
      if (n < 8) break;
      const size_t ifd = u32(4);
      if (ifd + 2 > n) break;
      const size_t count = u16(ifd);
      long long width = 0, height = 0;
      // Entries are 12 bytes each. The loop stops at the last one wholly inside the data, whatever
      // count claims.
      for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= n; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint32_t tag = u16(entry);
        const uint32_t type = u16(entry + 2);
        // A 16-bit value fills the first two bytes of its four-byte field. In a big-endian file
        // 640 is 02 80 00 00, which read as 32 bits would give 41943040.
        const long long value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
      }
      // A tag that was not found, or has another type, leaves its side at 0, so one side can be 0
      // alone.
      return {width, height};
    }
    default:
      break;
  }
  return {0, 0};
}

}  // namespace kelvaro::imaging::detail
