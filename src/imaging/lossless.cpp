/*
 * Strips metadata from JPEG and PNG bytes by copying the segments or chunks to be kept, without
 * decoding to pixels. For a JPEG, bare_jpeg makes the stripped copy and reports the EXIF
 * orientation; lossless_jpeg returns that copy, or runs it through libjpeg-turbo's transform when
 * the orientation is 2 to 8. For a PNG, an orientation other than 1 ends in nullopt. Both walks
 * check a length against the remaining bytes before slicing, and count on detail::damaged not
 * returning.
 */
#include "imaging/lossless.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <turbojpeg.h>

#include "imaging/decoders.h"
#include "imaging/image.h"
#include "imaging/metadata.h"

namespace kelvaro::imaging {

namespace {

bool starts_with(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() && data.compare(0, prefix.size(), prefix) == 0;
}

// The cast matters where char is signed: a stored 0xFF would otherwise widen to 0xFFFFFFFF and
// fail the marker tests.
unsigned byte_at(std::string_view d, size_t i) { return static_cast<uint8_t>(d[i]); }

// Whether an APPn segment's body is one that the picture's look depends on.
bool kept_app(unsigned marker, std::string_view body) {
  switch (marker) {
    case 0xE0:
      // The length is given so that the identifier's zero byte is compared too; a string_view made
      // from the bare literal would stop before it.
      return starts_with(body, std::string_view("JFIF\0", 5));
    case 0xE2:
      return starts_with(body, std::string_view("ICC_PROFILE\0", 12));
    case 0xEE:
      return starts_with(body, "Adobe");
    default:
      return false;
  }
}

// The segments the look depends on, up to the end of the picture, and the
// EXIF orientation.
std::string bare_jpeg(std::string_view d, const std::string& name, int& orientation) {
  if (d.size() < 4 || byte_at(d, 0) != 0xFF || byte_at(d, 1) != 0xD8) detail::damaged(name);
  std::string out(d.substr(0, 2));
  out.reserve(d.size());
  size_t at = 2;
  while (true) {
    while (at < d.size() && byte_at(d, at) == 0xFF && at + 1 < d.size() && byte_at(d, at + 1) == 0xFF) ++at;
    if (at + 1 >= d.size() || byte_at(d, at) != 0xFF) detail::damaged(name);
    const unsigned marker = byte_at(d, at + 1);
    if (marker == 0xD9) {
      out.append("\xFF\xD9", 2);
      return out;  // whatever follows the picture (a maker's trailer) stays behind
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      out.append(d.substr(at, 2));
      at += 2;
      continue;
    }
    if (at + 4 > d.size()) detail::damaged(name);
    // Big-endian, counting its own two bytes but not the marker: 00 10 gives 16, so the segment is
    // 18 bytes and its body 14.
    const size_t length = (byte_at(d, at + 2) << 8) | byte_at(d, at + 3);
    if (length < 2 || at + 2 + length > d.size()) detail::damaged(name);
    const std::string_view segment = d.substr(at, 2 + length);
    const std::string_view body = segment.substr(4);
    at += segment.size();
    if (marker >= 0xE0 && marker <= 0xEF) {
      // orientation stays 0 until an Exif block is read, and exif_orientation gives 1 to 8, so the
      // first block decides and later ones are ignored.
      if (marker == 0xE1 && orientation == 0 && starts_with(body, std::string_view("Exif\0\0", 6))) {
        orientation = detail::exif_orientation(std::string(body.substr(6)));
      }
      if (kept_app(marker, body)) out.append(segment);
      continue;
    }
    if (marker == 0xFE) continue;  // a comment
    out.append(segment);
    if (marker != 0xDA) continue;
    // Coded data runs to the next marker that is not a restart or a stuffed
    // 0xFF; only 0xFF bytes need a look, and memchr finds them fast.
    const size_t start = at;
    while (true) {
      const void* ff = std::memchr(d.data() + at, 0xFF, d.size() - at);
      if (ff == nullptr) detail::damaged(name);
      at = static_cast<size_t>(static_cast<const char*>(ff) - d.data());
      if (at + 1 >= d.size()) detail::damaged(name);
      const unsigned next = byte_at(d, at + 1);
      // FF FF is passed one byte at a time, so the second FF can still open a marker: in FF FF D9
      // the scan stops at the second byte.
      if (next != 0 && next != 0xFF && (next < 0xD0 || next > 0xD7)) break;
      ++at;
    }
    out.append(d.substr(start, at - start));
  }
}

struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};

struct JpegSize {
  int width = 0, height = 0;
};

JpegSize header_of(tjhandle handle, const unsigned char* data, size_t size) {
  JpegSize h;
  int subsampling = 0, colours = 0;
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &h.width, &h.height, &subsampling,
                          &colours) != 0) {
    return {};
  }
  return h;
}

}  // namespace

LosslessCopy lossless_jpeg(std::string_view jpeg, const std::string& name) {
  int orientation = 0;
  LosslessCopy copy;
  copy.bytes = bare_jpeg(jpeg, name, orientation);
  if (orientation < 2 || orientation > 8) return copy;

  // Indexed by orientation, giving the operation that undoes it: 6 needs a quarter turn clockwise,
  // hence TJXOP_ROT90. Slots 0 and 1 are not reached after the return above.
  static constexpr int OPS[9] = {TJXOP_NONE, TJXOP_NONE, TJXOP_HFLIP,     TJXOP_ROT180, TJXOP_VFLIP,
                                 TJXOP_TRANSPOSE, TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};
  const std::unique_ptr<void, TjFree> handle(tjInitTransform());
  if (!handle) throw ImageError("مقدرناش نلف الصورة: " + name);
  const auto* source = reinterpret_cast<const unsigned char*>(copy.bytes.data());
  const JpegSize stored = header_of(handle.get(), source, copy.bytes.size());
  if (stored.width == 0) detail::damaged(name);
  unsigned char* turned = nullptr;
  unsigned long turned_size = 0;
  tjtransform transform{};
  transform.op = OPS[orientation];
  // Whole blocks only: a picture whose edge blocks are partial cannot turn
  // them without moving pixels, so those edge pixels are trimmed instead,
  // and only then.
  transform.options = TJXOPT_PERFECT;
  if (tjTransform(handle.get(), source, copy.bytes.size(), 1, &turned, &turned_size, &transform, 0) != 0) {
    // Any failure of the perfect transform leads here. The buffer and size are reset so that the
    // second try starts as the first did, with the library allocating the output.
    tjFree(turned);
    turned = nullptr;
    turned_size = 0;
    transform.options = TJXOPT_TRIM;
    if (tjTransform(handle.get(), source, copy.bytes.size(), 1, &turned, &turned_size, &transform, 0) != 0) {
      tjFree(turned);
      detail::damaged(name);
    }
  }
  // Owned from here on, so an exception from the assign below still releases the library's buffer.
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(turned, tjFree);
  const JpegSize upright = header_of(handle.get(), turned, turned_size);
  // Orientations 5 to 8 exchange width and height. If a stored 100 x 50 picture at orientation 6
  // comes out as 48 x 100, trimmed_columns is 50 - 48 = 2 and trimmed_rows is 100 - 100 = 0.
  const bool swapped = orientation >= 5;
  copy.trimmed_columns = (swapped ? stored.height : stored.width) - upright.width;
  copy.trimmed_rows = (swapped ? stored.width : stored.height) - upright.height;
  // source points into copy.bytes, so the string is replaced only after the last transform has
  // read it.
  copy.bytes.assign(reinterpret_cast<const char*>(turned), turned_size);
  return copy;
}

std::optional<std::string> lossless_png(std::string_view png, const std::string& name) {
  static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  if (!starts_with(png, SIGNATURE)) detail::damaged(name);
  // Writers also keep EXIF in text chunks ("Raw profile type exif"); the
  // orientation there counts as open_image counts it.
  Metadata records;
  // An unreadable record also gives 1, so such a file goes on to the chunk walk, which tests eXIf
  // by itself.
  if (detail::read_metadata(reinterpret_cast<const uint8_t*>(png.data()), png.size(), records) != 1) {
    return std::nullopt;
  }
  std::string out(SIGNATURE);
  out.reserve(png.size());
  size_t at = SIGNATURE.size();
  while (true) {
    if (at + 12 > png.size()) detail::damaged(name);
    const size_t length = (size_t{byte_at(png, at)} << 24) | (byte_at(png, at + 1) << 16) |
                          (byte_at(png, at + 2) << 8) | byte_at(png, at + 3);
    // The check above ensures at + 12 <= png.size(), so this subtraction cannot wrap, while at +
    // 12 + length could with a 32-bit size_t.
    if (length > png.size() - at - 12) detail::damaged(name);
    const std::string_view type = png.substr(at + 4, 4);
    // The 12 bytes are length, type and CRC; copying them with the data keeps each CRC valid.
    const std::string_view chunk = png.substr(at, 12 + length);
    at += chunk.size();
    if (type == "eXIf") {
      if (detail::exif_orientation(std::string(chunk.substr(8, length))) != 1) return std::nullopt;
      continue;
    }
    if (type == "tEXt" || type == "iTXt" || type == "zTXt" || type == "tIME") continue;
    out.append(chunk);
    if (type == "IEND") return out;
  }
}

}  // namespace kelvaro::imaging
