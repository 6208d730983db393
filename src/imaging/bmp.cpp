#include "imaging/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>

#include "imaging/decode.h"
#include "imaging/decoders.h"

namespace kelvaro::imaging {

namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_JPEG = 4;
constexpr uint32_t BI_PNG = 5;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

uint32_t le16(const uint8_t* p) { return (uint32_t{p[1]} << 8) | p[0]; }
uint32_t le32(const uint8_t* p) { return (le16(p + 2) << 16) | le16(p); }

// One channel of a 16 or 32-bit pixel, given by its bit mask, scaled to 8 bits.
class Channel {
 public:
  explicit Channel(uint32_t mask) {
    if (mask == 0) return;
    shift_ = std::countr_zero(mask);
    bits_ = std::countr_one(mask >> shift_);
    max_ = static_cast<uint32_t>((uint64_t{1} << bits_) - 1);
  }

  uint8_t operator()(uint32_t pixel) const {
    if (bits_ == 0) return 0;
    const uint32_t v = (pixel >> shift_) & max_;
    if (bits_ >= 8) return static_cast<uint8_t>(v >> (bits_ - 8));
    return static_cast<uint8_t>((v * 255 + max_ / 2) / max_);
  }

 private:
  int shift_ = 0;
  int bits_ = 0;
  uint32_t max_ = 0;
};

using Palette = std::array<std::array<uint8_t, 3>, 256>;

// Run-length coded palette indices (RLE8, or RLE4 with two indices a byte),
// rows bottom-up, into out (already filled with palette entry 0, the colour
// of pixels the runs skip). False when the runs stop before the last row.
bool decode_rle(const uint8_t* s, size_t n, bool rle4, const Palette& palette, cv::Mat& out) {
  const int64_t width = out.cols, height = out.rows;
  int64_t x = 0, y = 0;
  auto put = [&](unsigned index) {
    if (x < width && y < height) {
      uint8_t* p = out.ptr<uint8_t>(static_cast<int>(height - 1 - y)) + 3 * x;
      std::copy(palette[index].begin(), palette[index].end(), p);
    }
    ++x;
  };
  size_t at = 0;
  while (y < height) {
    if (n - at < 2) return false;
    const unsigned count = s[at], value = s[at + 1];
    at += 2;
    if (count > 0) {  // count pixels of one index (RLE4: two alternating)
      for (unsigned i = 0; i < count; ++i) put(rle4 ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
    } else if (value == 0) {  // end of row
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // move right and up
      if (n - at < 2) return false;
      x += s[at];
      y += s[at + 1];
      at += 2;
    } else {  // value indices stored as they are, padded to a 2-byte boundary
      const size_t bytes = rle4 ? (value + 1) / 2 : value;
      if (n - at < bytes) return false;
      for (unsigned i = 0; i < value; ++i) {
        put(rle4 ? (i % 2 == 0 ? s[at + i / 2] >> 4 : s[at + i / 2] & 15) : s[at + i]);
      }
      at = std::min(n, at + (bytes + 1) / 2 * 2);
    }
  }
  return true;
}

// What the headers say, checked against the file's size.
struct Header {
  int width = 0, height = 0;
  bool top_down = false;
  unsigned bits = 0;
  uint32_t compression = BI_RGB;
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
  Palette palette{};                // entries the file lacks stay black
  size_t pixels_at = 0;
};

BmpResult parse_header(const uint8_t* d, size_t n, Header& h) {
  if (n < 18 || d[0] != 'B' || d[1] != 'M') return BmpResult::broken;
  const size_t offset = le32(d + 10);
  const size_t header = le32(d + 14);
  if (header > n - 14) return BmpResult::broken;

  int64_t width = 0, height = 0;
  size_t colours = 0;
  size_t entry = 4;  // bytes per palette entry
  switch (header) {
    case 12:  // OS/2 1.x
      width = le16(d + 18);
      height = le16(d + 20);
      h.bits = le16(d + 24);
      entry = 3;
      break;
    case 16:  // OS/2 2.x cut after the bit count: the fields left out are zero
      width = static_cast<int32_t>(le32(d + 18));
      height = static_cast<int32_t>(le32(d + 22));
      h.bits = le16(d + 28);
      break;
    case 40:   // BITMAPINFOHEADER
    case 52:   // V2: with colour masks
    case 56:   // V3: and the alpha mask
    case 64:   // OS/2 2.x
    case 108:  // V4
    case 124:  // V5
      width = static_cast<int32_t>(le32(d + 18));
      height = static_cast<int32_t>(le32(d + 22));
      h.bits = le16(d + 28);
      h.compression = le32(d + 30);
      colours = le32(d + 46);
      // OS/2 uses 3 and 4 for Huffman and 24-bit RLE.
      if (header == 64 && (h.compression == 3 || h.compression == 4)) return BmpResult::unsupported;
      break;
    default:
      return BmpResult::broken;
  }

  size_t at = 14 + header;  // what follows the header: bit fields, palette
  auto& masks = h.masks;
  if (header >= 52 && header != 64) {
    masks = {le32(d + 54), le32(d + 58), le32(d + 62), header >= 56 ? le32(d + 66) : 0};
  }
  switch (h.compression) {
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      if (h.bits != 16 && h.bits != 32) return BmpResult::broken;
      if (header == 40) {
        const size_t count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
        if (n - at < 4 * count) return BmpResult::broken;
        for (size_t i = 0; i < count; ++i) masks[i] = le32(d + at + 4 * i);
        at += 4 * count;
      }
      break;
    case BI_RGB:
      // The colour masks are fixed; an alpha mask from a later header counts.
      if (h.bits == 16) {
        masks = {0x7C00, 0x03E0, 0x001F, masks[3]};
      } else if (h.bits == 32) {
        masks = {0xFF0000, 0xFF00, 0xFF, masks[3]};
      }
      break;
    case BI_RLE8:
      if (h.bits != 8) return BmpResult::broken;
      break;
    case BI_RLE4:
      if (h.bits != 4) return BmpResult::broken;
      break;
    case BI_JPEG:
    case BI_PNG:
      return BmpResult::unsupported;
    default:
      return BmpResult::broken;
  }
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
    return BmpResult::broken;
  }

  h.top_down = height < 0;
  const int64_t rows = h.top_down ? -height : height;
  if (width <= 0 || rows <= 0 || width > INT_MAX || rows > INT_MAX || width * rows > MAX_PIXELS) {
    return BmpResult::broken;
  }
  if (h.top_down && (h.compression == BI_RLE8 || h.compression == BI_RLE4)) return BmpResult::broken;
  h.width = static_cast<int>(width);
  h.height = static_cast<int>(rows);

  if (h.bits <= 8) {
    const size_t full = size_t{1} << h.bits;
    const bool counted = colours != 0 && colours <= full;
    size_t count = counted ? colours : full;
    const size_t room = offset > at && offset <= n ? offset - at : n - at;
    count = std::min(count, room / entry);
    if (count == 0) return BmpResult::broken;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = d + at + entry * i;
      h.palette[i] = {p[2], p[1], p[0]};
    }
    const size_t palette_end = at + entry * (counted ? colours : full);
    if (offset != 0 && offset < palette_end) {
      // Pixels that begin inside the palette would be palette bytes read as
      // pixels. A palette given no count may be shorter than its bit depth
      // allows and end where the pixels begin; but when the whole of it
      // fits with the pixels after it, the offset is wrong.
      const uint64_t stride = (static_cast<uint64_t>(width) * h.bits + 31) / 32 * 4;
      const uint64_t rows_bytes = h.compression == BI_RGB ? (static_cast<uint64_t>(h.height) - 1) * stride +
                                                                (static_cast<uint64_t>(width) * h.bits + 7) / 8
                                                          : le32(d + 34);  // RLE: the stated size
      if (counted || (palette_end <= n && rows_bytes > 0 && n - palette_end >= rows_bytes)) return BmpResult::broken;
    }
    at = palette_end;
  }
  h.pixels_at = offset != 0 ? offset : at;
  if (h.pixels_at < 14 + header || h.pixels_at >= n) return BmpResult::broken;
  return BmpResult::ok;
}

// Uncompressed rows, each padded to 4 bytes, bottom-up unless top_down.
class Rows {
 public:
  Rows(const Header& h, const uint8_t* pixels)
      : pixels_(pixels),
        stride_((static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4),
        height_(h.height),
        top_down_(h.top_down) {}

  const uint8_t* operator[](int y) const {
    return pixels_ + static_cast<size_t>(top_down_ ? y : height_ - 1 - y) * stride_;
  }
  uint64_t stride() const { return stride_; }

 private:
  const uint8_t* pixels_;
  uint64_t stride_;
  int height_;
  bool top_down_;
};

uint32_t pixel_at(const uint8_t* p, size_t bytes) { return bytes == 2 ? le16(p) : le32(p); }

// Whether any 16 or 32-bit pixel has a non-zero alpha under the alpha mask.
bool any_alpha(const Header& h, const Rows& rows) {
  if ((h.bits != 16 && h.bits != 32) || h.masks[3] == 0) return false;
  const size_t bytes = h.bits / 8;
  for (int y = 0; y < h.height; ++y) {
    const uint8_t* s = rows[y];
    for (int x = 0; x < h.width; ++x, s += bytes) {
      if ((pixel_at(s, bytes) & h.masks[3]) != 0) return true;
    }
  }
  return false;
}

// 1, 4 or 8-bit palette indices, most significant bits first, into RGB.
void unpack_indexed(const Header& h, const Rows& rows, cv::Mat& out) {
  const unsigned per_byte = 8 / h.bits, index_mask = (1u << h.bits) - 1;
  for (int y = 0; y < h.height; ++y) {
    const uint8_t* s = rows[y];
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < h.width; ++x, o += 3) {
      const unsigned shift = 8 - h.bits * (static_cast<unsigned>(x) % per_byte + 1);
      const auto& colour = h.palette[(s[static_cast<unsigned>(x) / per_byte] >> shift) & index_mask];
      std::copy(colour.begin(), colour.end(), o);
    }
  }
}

// B, G, R bytes into RGB.
void unpack_bgr(const Header& h, const Rows& rows, cv::Mat& out) {
  for (int y = 0; y < h.height; ++y) {
    const uint8_t* s = rows[y];
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < h.width; ++x, s += 3, o += 3) {
      o[0] = s[2];
      o[1] = s[1];
      o[2] = s[0];
    }
  }
}

// B, G, R, A bytes (the common 32-bit layout) into RGB(A), without shifting.
void unpack_bgra(const Header& h, const Rows& rows, bool alpha, cv::Mat& out) {
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < h.height; ++y) {
    const uint8_t* s = rows[y];
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < h.width; ++x, s += 4, o += channels) {
      o[0] = s[2];
      o[1] = s[1];
      o[2] = s[0];
      if (alpha) o[3] = s[3];
    }
  }
}

// 16 or 32-bit pixels by their bit masks into RGB(A).
void unpack_masked(const Header& h, const Rows& rows, bool alpha, cv::Mat& out) {
  const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), opacity(h.masks[3]);
  const size_t bytes = h.bits / 8;
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < h.height; ++y) {
    const uint8_t* s = rows[y];
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < h.width; ++x, s += bytes, o += channels) {
      const uint32_t p = pixel_at(s, bytes);
      o[0] = red(p);
      o[1] = green(p);
      o[2] = blue(p);
      if (alpha) o[3] = opacity(p);
    }
  }
}

}  // namespace

BmpResult decode_bmp(const uint8_t* d, size_t n, cv::MatAllocator* allocator, Image& image) {
  Header h;
  if (const BmpResult parsed = parse_header(d, n, h); parsed != BmpResult::ok) return parsed;
  const uint8_t* const pixels = d + h.pixels_at;
  const size_t available = n - h.pixels_at;
  cv::Mat out;
  out.allocator = allocator;

  if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
    out.create(h.height, h.width, CV_8UC3);
    out.setTo(cv::Scalar(h.palette[0][0], h.palette[0][1], h.palette[0][2]));
    if (!decode_rle(pixels, available, h.compression == BI_RLE4, h.palette, out)) {
      return BmpResult::broken;
    }
    image.pixels = std::move(out);
    image.mode = Mode::RGB;
    return BmpResult::ok;
  }

  const Rows rows(h, pixels);
  const uint64_t row_bytes = (static_cast<uint64_t>(h.width) * h.bits + 7) / 8;
  // The last row may lack its padding.
  if ((static_cast<uint64_t>(h.height) - 1) * rows.stride() + row_bytes > available) {
    return BmpResult::broken;
  }
  const bool alpha = any_alpha(h, rows);
  out.create(h.height, h.width, CV_8UC(alpha ? 4 : 3));
  const auto& m = h.masks;
  if (h.bits <= 8) {
    unpack_indexed(h, rows, out);
  } else if (h.bits == 24) {
    unpack_bgr(h, rows, out);
  } else if (h.bits == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF &&
             (!alpha || m[3] == 0xFF000000u)) {
    unpack_bgra(h, rows, alpha, out);
  } else {
    unpack_masked(h, rows, alpha, out);
  }
  image.pixels = std::move(out);
  image.mode = alpha ? Mode::RGBA : Mode::RGB;
  return BmpResult::ok;
}

namespace detail {

Image decode_bitmap(const Bytes& bytes, const std::string& name) {
  Image image;
  switch (decode_bmp(bytes.data.get(), bytes.size, pixel_allocator(), image)) {
    case BmpResult::ok:
      return image;
    case BmpResult::unsupported:
      no_reader(name);
    case BmpResult::broken:
      break;
  }
  damaged(name);
}

}  // namespace detail

}  // namespace kelvaro::imaging
