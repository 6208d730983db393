/*
 * Turns a file or a block of memory into upright sRGB pixels. The leading bytes select the format,
 * the whole content is loaded into one buffer, and decode_read passes it to the decoder for that
 * format, converts the colours, turns the picture and drops the orientation tag. File names matter
 * only for HEIF: a matching extension sets a process-wide flag, which has to happen before
 * read_picture tests it. Failures on the opening paths are thrown as ImageError with a message for
 * the user, while the folder scan skips what it cannot read.
 */
#include "imaging/decode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include <opencv2/core.hpp>

#include "imaging/colour_profile.h"
#include "imaging/decoders.h"
#include "imaging/file_text.h"
#include "imaging/metadata.h"
#include "imaging/sniff.h"

namespace kelvaro::imaging {

namespace fs = std::filesystem;

namespace detail {

void check_pixels(long long width, long long height, const std::string& name) {
  // Divided rather than multiplied: a header may claim sizes whose product
  // does not fit in 64 bits.
  if (width > 0 && height > 0 && width > MAX_PIXELS / height) {
    const long long mp = std::llround(static_cast<double>(width) * height / 1e6);
    throw ImageError("الصورة كبيرة أوي (" + std::to_string(mp) + " ميجابكسل): " + name);
  }
}

void damaged(const std::string& name) { throw ImageError("الصورة دي ناقصة أو بايظة: " + name); }

void no_reader(const std::string& name) { throw ImageError("مفيش قارئ للصيغة دي: " + name); }

}  // namespace detail

namespace {

using detail::Bytes;
using detail::Decoded;
using detail::Format;

// Goes from false to true and is not reset. It is atomic because pictures may be opened from
// several threads at once.
std::atomic<bool> heif_decoder{false};

// Reads a picture file, looking before reading: the first bytes tell its
// format, and a file that is no picture we read, or larger than any photo,
// is refused before the rest is read (a file picked under "all files" may be
// a film of gigabytes).
Bytes read_picture(const fs::path& path, const std::string& name, Format& format) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, since a missing path can set ec as well and would then get the vaguer
  // message.
  if (status.type() == fs::file_type::not_found) throw ImageError("الملف مش موجود: " + name);
  if (ec || fs::is_directory(status)) throw ImageError("مقدرناش نقرا الملف: " + name);
  // A named pipe, a socket or a device is refused before it is opened:
  // opening a pipe waits for a writer, and reading a device may never end.
  if (!fs::is_regular_file(status)) throw ImageError("ده مش ملف عادي: " + name);

  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("مقدرناش نقرا الملف: " + name);
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0 || !in) throw ImageError("مقدرناش نقرا الملف: " + name);

  uint8_t head[detail::SNIFF_BYTES];
  // Asks for no more than the file holds. Reading past the end would set the stream's fail bit,
  // and the read of the remaining bytes below would then deliver nothing.
  const auto head_size = static_cast<size_t>(std::min<std::streamoff>(end, sizeof head));
  in.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(head_size));
  if (static_cast<size_t>(in.gcount()) != head_size) throw ImageError("مقدرناش نقرا الملف: " + name);
  format = detail::sniff(head, head_size);
  if (format == Format::other) {
    const std::string_view foreign = detail::foreign_format(head, head_size);
    if (!foreign.empty()) throw ImageError("صيغة " + std::string(foreign) + " مش مدعومة: " + name);
    throw ImageError("الملف ده مش صورة: " + name);
  }
  if (format == Format::heif && !heif_decoder.load()) detail::no_reader(name);
  // Comes after the format checks, so a huge file of a foreign kind is told what it is rather than
  // that it is too big.
  if (end > MAX_FILE_BYTES) throw ImageError("الملف كبير أوي (أكتر من 1 جيجا): " + name);

  Bytes bytes;
  bytes.size = static_cast<size_t>(end);
  bytes.data = {static_cast<uint8_t*>(big_alloc(bytes.size)), detail::BigFree{bytes.size}};
  // The stream already stands after the head, so those bytes are copied and reading goes on from
  // there. For a file no longer than the head, rest is 0 and the check below still holds; a file
  // that shrank meanwhile fails it.
  std::memcpy(bytes.data.get(), head, head_size);
  const size_t rest = bytes.size - head_size;
  in.read(reinterpret_cast<char*>(bytes.data.get() + head_size), static_cast<std::streamsize>(rest));
  if (static_cast<size_t>(in.gcount()) != rest) throw ImageError("مقدرناش نقرا الملف: " + name);
  return bytes;
}

// PNG, WebP, TIFF and BMP: pixels as stored; the records and orientation
// read by exiv2.
Decoded decode_other(const Bytes& bytes, Format format, const std::string& name) {
  Decoded out;
  switch (format) {
    case Format::png:
      out.image = detail::decode_png(bytes, name);
      break;
    case Format::webp:
      out.image = detail::decode_webp(bytes, name);
      break;
    case Format::tiff:
      out.image = detail::decode_tiff(bytes, name);
      break;
    case Format::bmp:
      out.image = detail::decode_bitmap(bytes, name);
      break;
    default:
      throw ImageError("الملف ده مش صورة: " + name);
  }
  // Has to follow the switch: it fills out.image.meta, which assigning out.image would overwrite.
  // The sizes below are those of the stored pixels; decode_read swaps them for a turned picture.
  out.orientation = detail::read_metadata(bytes.data.get(), bytes.size, out.image.meta);
  out.full_width = out.image.width();
  out.full_height = out.image.height();
  return out;
}

// Undoes EXIF orientations 2 to 8; 5 to 8 exchange width and height. Any other value returns src
// itself, sharing its pixels instead of copying them.
cv::Mat oriented(const cv::Mat& src, int orientation) {
  cv::Mat dst;
  // Set before the OpenCV call, which allocates dst's pixels through it.
  dst.allocator = pixel_allocator();
  switch (orientation) {
    case 2:
      cv::flip(src, dst, 1);
      break;
    case 3:
      cv::flip(src, dst, -1);
      break;
    case 4:
      cv::flip(src, dst, 0);
      break;
    case 5:
      cv::transpose(src, dst);
      break;
    case 6:
      cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
      break;
    case 7:
      // Transposing and then flipping both ways mirrors along the other diagonal. In a picture of
      // 3 rows and 2 columns, the pixel at row 0, column 0 ends at row 1, column 2 of the 2 by 3
      // result.
      cv::transpose(src, dst);
      cv::flip(dst, dst, -1);
      break;
    case 8:
      cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
    default:
      return src;
  }
  return dst;
}

bool names_heif(const fs::path& path) {
  std::string name = core::utf8_string(path.filename());
  // Lowers ASCII letters only, so the locale has no say: "IMG_1.HEIC" matches.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name.ends_with(".heic") || name.ends_with(".heif") || name.ends_with(".avif");
}

}  // namespace

std::string read_picture_file(const fs::path& path) {
  if (names_heif(path)) heif_decoder.store(true);
  Format format = Format::other;
  const Bytes bytes = read_picture(path, detail::display_name(path), format);
  return {reinterpret_cast<const char*>(bytes.data.get()), bytes.size};
}

bool heif_registered() { return heif_decoder.load(); }

bool looks_like_picture(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  uint8_t head[detail::SNIFF_BYTES];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // gcount limits the look to bytes really read; a file shorter than the buffer leaves the rest of
  // head unset.
  return detail::sniff(head, static_cast<size_t>(in.gcount())) != Format::other;
}

std::vector<fs::path> pictures_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  // increment(ec) is used because ++ would throw. An error part way ends the loop, and the
  // pictures found until then are kept.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with('.')) continue;
    if (looks_like_picture(it->path())) found.push_back(it->path());
  }
  // Plain comparison of code units, so "B.png" comes before "a.png".
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// A picture whose bytes are read, to its upright pixels.
Opened decode_read(const Bytes& bytes, Format format, const std::string& name, const OpenOptions& options) {
  const uint8_t* d = bytes.data.get();
  Decoded decoded;
  switch (format) {
    case Format::jpeg:
      decoded = detail::decode_jpeg(bytes, options, name);
      break;
    case Format::heif:
      decoded = detail::decode_heif(bytes, name);
      // Read only so that the tag is dropped below. upright keeps the pixels from being turned a
      // second time.
      decoded.orientation = detail::exif_orientation(decoded.image.meta.exif);
      decoded.upright = true;
      break;
    default: {
      // The size comes from the header, so an oversized picture is refused before its pixels are
      // decoded.
      const auto [width, height] = detail::header_size(format, d, bytes.size);
      detail::check_pixels(width, height, name);
      decoded = decode_other(bytes, format, name);
      break;
    }
  }

  // Every tool works in sRGB from here on and writes no profile.
  detail::to_srgb(decoded.image);

  Opened opened;
  // Orientations from 5 up lie on their side: 4000 x 3000 stored with orientation 6 is reported as
  // 3000 x 4000.
  const bool turned = !decoded.upright && decoded.orientation >= 5;
  opened.full_width = turned ? decoded.full_height : decoded.full_width;
  opened.full_height = turned ? decoded.full_width : decoded.full_height;
  // The decoder counts its scale in eighths, so 4 becomes 0.5.
  opened.scale = decoded.scale / 8.0;
  opened.image = std::move(decoded.image);
  if (decoded.orientation >= 2) {
    if (!decoded.upright) opened.image.pixels = oriented(opened.image.pixels, decoded.orientation);
    // Without this, a viewer that obeys the tag would turn the upright pixels again.
    detail::drop_orientation(opened.image.meta);
  }
  return opened;
}

}  // namespace

Opened open_image_reduced(const fs::path& path, const OpenOptions& options) {
  if (names_heif(path)) heif_decoder.store(true);
  const std::string name = detail::display_name(path);
  Format format = Format::other;
  const Bytes bytes = read_picture(path, name, format);
  return decode_read(bytes, format, name, options);
}

// There is no path here, so this function cannot set the HEIF flag itself; an earlier call with a
// HEIF file name must have done so. The data is copied into a Bytes buffer, the form decode_read
// takes.
Image open_image_bytes(std::string_view data, const std::string& name) {
  const auto* head = reinterpret_cast<const uint8_t*>(data.data());
  const Format format = detail::sniff(head, std::min(data.size(), detail::SNIFF_BYTES));
  if (format == Format::other || (format == Format::heif && !heif_decoder.load())) {
    throw ImageError("الملف ده مش صورة: " + name);
  }
  Bytes bytes;
  bytes.size = data.size();  // not empty: the format was told from it
  bytes.data = {static_cast<uint8_t*>(big_alloc(bytes.size)), detail::BigFree{bytes.size}};
  std::memcpy(bytes.data.get(), data.data(), data.size());
  return decode_read(bytes, format, name, {}).image;
}

Image open_image(const fs::path& path) { return open_image_reduced(path, {}).image; }

}  // namespace kelvaro::imaging
