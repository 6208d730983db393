/*
 * Decodes a JPEG held in memory to grey or RGB pixels, at a scale in eighths chosen from the
 * caller's box, and gathers Exif, XMP and ICC data from its markers. decode_jpeg reads the header
 * first, because the size check, the orientation and the scale depend on it, and decodes the
 * pixels after that. One JpegReader carries the libjpeg state through both steps and turns
 * libjpeg's jumps into a false return, which decode_jpeg sorts into unsupported or damaged. CMYK
 * becomes RGB at the end; the orientation is reported, not applied.
 */
#include "imaging/decoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <opencv2/core.hpp>

#include "imaging/colour_profile.h"
#include "imaging/jpeg_errors.h"
#include "imaging/metadata.h"

namespace kelvaro::imaging::detail {

namespace {

// One decompression; libjpeg's failures come back as false. The functions
// that call setjmp hold no object with a destructor.
class JpegReader {
 public:
  JpegReader() {
    // Set before anything else because jpeg_create_decompress can already fail; that call keeps
    // err while it zeroes the rest. With cinfo_ zeroed from the start, the destructor may also run
    // when creation never happened.
    cinfo_.err = detail::jpeg_errors(err_);
  }
  ~JpegReader() { jpeg_destroy_decompress(&cinfo_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  bool read_header(const uint8_t* data, size_t size) {
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
    // libjpeg drops these markers unless asked to keep them before jpeg_read_header. The limit of
    // 0xFFFF is above what a marker can hold, so none is cut.
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
    return jpeg_read_header(&cinfo_, TRUE) == JPEG_HEADER_OK;
  }

  // Decodes at k/8 of the full size straight into out's rows.
  bool decode(int k, cv::Mat& out) {
    if (setjmp(err_.jump)) return false;
    cinfo_.scale_num = static_cast<unsigned>(k);
    cinfo_.scale_denom = 8;
    cinfo_.dct_method = JDCT_ISLOW;
    cinfo_.do_fancy_upsampling = TRUE;
    // libjpeg turns YCCK into CMYK but neither into RGB, so both leave here with four channels for
    // decode_jpeg to convert.
    switch (cinfo_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        cinfo_.out_color_space = JCS_GRAYSCALE;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        cinfo_.out_color_space = JCS_CMYK;
        break;
      default:
        cinfo_.out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(&cinfo_);
    out = big_mat(static_cast<int>(cinfo_.output_height), static_cast<int>(cinfo_.output_width),
                  CV_8UC(cinfo_.output_components));
    JSAMPROW rows[16];
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const JDIMENSION first = cinfo_.output_scanline;
      const JDIMENSION count = std::min<JDIMENSION>(16, cinfo_.output_height - first);
      for (JDIMENSION i = 0; i < count; ++i) rows[i] = out.ptr<JSAMPLE>(static_cast<int>(first + i));
      // One call may deliver fewer rows than asked for, so the loop goes on from output_scanline
      // instead of adding count.
      jpeg_read_scanlines(&cinfo_, rows, count);
    }
    // The rest of the stream (up to EOI) is not needed. A progressive
    // picture was read whole by jpeg_start_decompress, so its warnings are in.
    return !err_.lost_data;
  }

  // Whether the failure was a kind of JPEG this libjpeg does not decode
  // rather than damage.
  bool unsupported() const {
    // msg_code is that of libjpeg's latest message, so the answer has meaning only right after
    // read_header or decode returned false.
    switch (err_.mgr.msg_code) {
      case JERR_BAD_PRECISION:
      case JERR_NOT_COMPILED:
      case JERR_ARITH_NOTIMPL:
      case JERR_SOF_UNSUPPORTED:
      case JERR_CONVERSION_NOTIMPL:
      case JERR_NOTIMPL:
        return true;
      default:
        return false;
    }
  }

  jpeg_decompress_struct cinfo_{};

 private:
  detail::JpegError err_{};
};

bool starts_with(const jpeg_saved_marker_ptr m, std::string_view prefix) {
  return m->data_length >= prefix.size() &&
         std::memcmp(m->data, prefix.data(), prefix.size()) == 0;
}

Metadata jpeg_metadata(const jpeg_decompress_struct& cinfo) {
  Metadata meta;
  std::vector<std::pair<int, std::string>> icc_chunks;
  static constexpr std::string_view exif_prefix("Exif\0", 5);
  static constexpr std::string_view xmp_prefix("http://ns.adobe.com/xap/1.0/\0", 29);
  static constexpr std::string_view icc_prefix("ICC_PROFILE\0", 12);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    const char* bytes = reinterpret_cast<const char*>(m->data);
    if (m->marker == JPEG_APP0 + 1) {
      if (meta.exif.empty() && m->data_length > 6 && starts_with(m, exif_prefix)) {
        // The Exif header is six bytes, a padding byte following the five compared.
        meta.exif.assign(bytes + 6, m->data_length - 6);
      } else if (meta.xmp.empty() && starts_with(m, xmp_prefix)) {
        meta.xmp.assign(bytes + xmp_prefix.size(), m->data_length - xmp_prefix.size());
      }
    } else if (m->marker == JPEG_APP0 + 2 && m->data_length > 14 && starts_with(m, icc_prefix)) {
      // Byte 12 is the chunk's sequence number, byte 13 the number of chunks; the profile's own
      // bytes start at 14.
      icc_chunks.emplace_back(m->data[12], std::string(bytes + 14, m->data_length - 14));
    }
  }
  if (!icc_chunks.empty()) {
    // A profile too big for one marker is split, and its parts must be joined by number, whatever
    // their order in the file.
    std::stable_sort(icc_chunks.begin(), icc_chunks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& chunk : icc_chunks) meta.icc += chunk.second;
  }
  return meta;
}

// CMYK (Adobe writes it inverted) to RGB.
cv::Mat cmyk_to_rgb(const cv::Mat& cmyk, bool inverted) {
  cv::Mat rgb(cmyk.rows, cmyk.cols, CV_8UC3);
  for (int y = 0; y < cmyk.rows; ++y) {
    const uint8_t* s = cmyk.ptr<uint8_t>(y);
    uint8_t* d = rgb.ptr<uint8_t>(y);
    for (int x = 0; x < cmyk.cols; ++x, s += 4, d += 3) {
      // k and v measure the light left, not the ink, so their product over 255 is the colour, with
      // 127 added for rounding. Inverted samples of 128 and 128 give (16384 + 127) / 255 = 64.
      const unsigned k = inverted ? s[3] : 255u - s[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? s[c] : 255u - s[c];
        d[c] = static_cast<uint8_t>((v * k + 127) / 255);
      }
    }
  }
  return rgb;
}

// Picks the smallest of 1, 2, 4 or 8 eighths that does not fall below the size needed. For 4000 x
// 3000 and a box of 1000 x 1000 the ratios are 0.25 and 0.333: cover needs 0.333 and gets 4, the
// other reduction needs 0.25 and gets 2. A box larger than the picture still gives 8, so nothing
// is enlarged.
int scale_eighths(const OpenOptions& options, int upright_width, int upright_height) {
  if (options.reduce == OpenOptions::Reduce::none || options.box_width <= 0 ||
      options.box_height <= 0 || upright_width <= 0 || upright_height <= 0) {
    return 8;
  }
  const double sx = static_cast<double>(options.box_width) / upright_width;
  const double sy = static_cast<double>(options.box_height) / upright_height;
  const double needed = options.reduce == OpenOptions::Reduce::cover ? std::max(sx, sy)
                                                                      : std::min(sx, sy);
  for (int k : {1, 2, 4}) {
    if (k / 8.0 >= needed) return k;
  }
  return 8;
}

}  // namespace

Decoded decode_jpeg(const Bytes& bytes, const OpenOptions& options, const std::string& name) {
  JpegReader reader;
  if (!reader.read_header(bytes.data.get(), bytes.size)) {
    if (reader.unsupported()) no_reader(name);
    damaged(name);
  }
  Decoded out;
  const jpeg_decompress_struct& cinfo = reader.cinfo_;
  out.full_width = static_cast<int>(cinfo.image_width);
  out.full_height = static_cast<int>(cinfo.image_height);
  check_pixels(out.full_width, out.full_height, name);

  out.image.meta = jpeg_metadata(cinfo);
  out.orientation = exif_orientation(out.image.meta.exif);
  // Exif orientations from 5 up swap the sides, and the box is compared with the upright picture.
  const bool turned = out.orientation >= 5;
  out.scale = scale_eighths(options, turned ? out.full_height : out.full_width,
                            turned ? out.full_width : out.full_height);

  cv::Mat pixels;
  if (!reader.decode(out.scale, pixels)) {
    if (reader.unsupported()) no_reader(name);
    damaged(name);
  }
  switch (pixels.channels()) {
    case 1:
      out.image.mode = Mode::L;
      break;
    case 4: {
      // Ink through the photo's own CMYK profile when it has one; the
      // profile describes the ink, not the RGB made of it.
      cv::Mat rgb = out.image.meta.icc.empty()
                        ? cv::Mat()
                        : cmyk_to_srgb(pixels, cinfo.saw_Adobe_marker, out.image.meta.icc);
      // An empty result from cmyk_to_srgb falls back to the plain formula.
      pixels = rgb.empty() ? cmyk_to_rgb(pixels, cinfo.saw_Adobe_marker) : rgb;
      out.image.meta.icc.clear();
      out.image.mode = Mode::RGB;
      break;
    }
    default:
      out.image.mode = Mode::RGB;
      break;
  }
  out.image.pixels = std::move(pixels);
  return out;
}

}  // namespace kelvaro::imaging::detail
