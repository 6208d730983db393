#include "imaging/decode.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// exiv2 0.27 still hands out std::auto_ptr.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <exiv2/exiv2.hpp>

#include "imaging/bmp.h"
#include "imaging/file_text.h"
#include "imaging/jpeg_errors.h"

namespace kelvaro::imaging {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> heif_decoder{false};

struct BigFree {
  size_t size;
  void operator()(uint8_t* p) const { big_free(p, size); }
};

struct Bytes {
  std::unique_ptr<uint8_t[], BigFree> data{nullptr, BigFree{0}};
  size_t size = 0;
};

Bytes read_file(const fs::path& path) {
  const std::string name = detail::display_name(path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) throw ImageError("الملف مش موجود: " + name);
  if (ec || fs::is_directory(status)) throw ImageError("مقدرناش نقرا الملف: " + name);

  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("مقدرناش نقرا الملف: " + name);
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0 || !in) throw ImageError("مقدرناش نقرا الملف: " + name);
  Bytes bytes;
  bytes.size = static_cast<size_t>(end);
  bytes.data = {static_cast<uint8_t*>(big_alloc(bytes.size)), BigFree{bytes.size}};
  in.read(reinterpret_cast<char*>(bytes.data.get()), static_cast<std::streamsize>(bytes.size));
  if (static_cast<size_t>(in.gcount()) != bytes.size) throw ImageError("مقدرناش نقرا الملف: " + name);
  return bytes;
}

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t le16(const uint8_t* p) { return (uint32_t{p[1]} << 8) | p[0]; }
uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
uint32_t le32(const uint8_t* p) { return (le16(p + 2) << 16) | le16(p); }

enum class Format { jpeg, png, bmp, webp, tiff, heif, other };

bool is_heif(const uint8_t* d, size_t n) {
  if (n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return false;
  static constexpr std::string_view brands[] = {"heic", "heix", "hevc", "heim", "heis",
                                                "mif1", "msf1", "avif", "avis"};
  auto known = [&](const uint8_t* b) {
    const std::string_view brand(reinterpret_cast<const char*>(b), 4);
    return std::find(std::begin(brands), std::end(brands), brand) != std::end(brands);
  };
  if (known(d + 8)) return true;
  const size_t box = std::min<size_t>(be32(d), n);
  for (size_t at = 16; at + 4 <= box; at += 4) {
    if (known(d + at)) return true;
  }
  return false;
}

Format sniff(const uint8_t* d, size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::jpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::png;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return Format::bmp;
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

void check_pixels(long long width, long long height, const std::string& name) {
  if (width > 0 && height > 0 && width * height > MAX_PIXELS) {
    const long long mp = std::llround(static_cast<double>(width) * height / 1e6);
    throw ImageError("الصورة كبيرة أوي (" + std::to_string(mp) + " ميجابكسل): " + name);
  }
}

// The size a file's header claims, before any pixel is decoded; {0, 0} when
// the header is not where it should be (the decoder then decides).
std::pair<long long, long long> header_size(Format format, const uint8_t* d, size_t n) {
  switch (format) {
    case Format::png:
      if (n >= 24 && std::memcmp(d + 12, "IHDR", 4) == 0) return {be32(d + 16), be32(d + 20)};
      break;
    case Format::bmp:
      if (n >= 26) {
        if (le32(d + 14) == 12) return {le16(d + 18), le16(d + 20)};
        const auto w = static_cast<int32_t>(le32(d + 18));
        const auto h = static_cast<int32_t>(le32(d + 22));
        return {std::llabs(w), std::llabs(h)};
      }
      break;
    case Format::webp:
      if (n >= 30 && std::memcmp(d + 12, "VP8 ", 4) == 0) {
        return {le16(d + 26) & 0x3FFF, le16(d + 28) & 0x3FFF};
      }
      if (n >= 25 && std::memcmp(d + 12, "VP8L", 4) == 0) {
        const uint32_t bits = le32(d + 21);
        return {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
      }
      if (n >= 30 && std::memcmp(d + 12, "VP8X", 4) == 0) {
        return {(le32(d + 24) & 0xFFFFFF) + 1, (le32(d + 27) & 0xFFFFFF) + 1};
      }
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
      for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= n; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint32_t tag = u16(entry);
        const uint32_t type = u16(entry + 2);
        const long long value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
      }
      return {width, height};
    }
    default:
      break;
  }
  return {0, 0};
}

// ---------------------------------------------------------------- metadata

std::mutex& exiv2_mutex() {
  static std::mutex mutex;
  return mutex;
}

void xmp_lock(void* data, bool lock) {
  auto* mutex = static_cast<std::recursive_mutex*>(data);
  if (lock) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}

// Exiv2 keeps global state (its XMP toolkit, its log level); every use here
// holds this lock.
std::unique_lock<std::mutex> lock_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    static std::recursive_mutex xmp_mutex;
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(xmp_lock, &xmp_mutex);
  });
  return std::unique_lock<std::mutex>(exiv2_mutex());
}

long exif_long(const Exiv2::Exifdatum& datum) {
#if EXIV2_TEST_VERSION(0, 28, 0)
  return static_cast<long>(datum.toInt64());
#else
  return datum.toLong();
#endif
}

int orientation_of(const Exiv2::ExifData& exif) {
  const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it == exif.end() || it->count() == 0) return 1;
  const long value = exif_long(*it);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// The orientation entry of a TIFF-structured EXIF block; 1 when there is none.
int exif_orientation(const std::string& exif) {
  if (exif.empty()) return 1;
  try {
    auto lock = lock_exiv2();
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(exif.data()),
                              static_cast<uint32_t>(exif.size()));
    return orientation_of(data);
  } catch (...) {
    return 1;
  }
}

// Removes the orientation entry from the EXIF and XMP records, re-encoding
// only the records that had one.
void drop_orientation(Metadata& meta) {
  if (!meta.exif.empty()) {
    try {
      auto lock = lock_exiv2();
      Exiv2::ExifData data;
      Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
          data, reinterpret_cast<const Exiv2::byte*>(meta.exif.data()),
          static_cast<uint32_t>(meta.exif.size()));
      const auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      if (it != data.end()) {
        data.erase(it);
        if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, data);
        meta.exif.assign(blob.begin(), blob.end());
      }
    } catch (...) {
      // An EXIF block exiv2 cannot read is kept as it was.
    }
  }
  if (!meta.xmp.empty()) {
    try {
      auto lock = lock_exiv2();
      Exiv2::XmpData data;
      if (Exiv2::XmpParser::decode(data, meta.xmp) == 0) {
        const auto it = data.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (it != data.end()) {
          data.erase(it);
          std::string packet;
          if (Exiv2::XmpParser::encode(packet, data) == 0) meta.xmp = packet;
        }
      }
    } catch (...) {
    }
  }
}

// The records of a file other than JPEG and HEIF, and its orientation.
int read_metadata(const uint8_t* d, size_t n, Metadata& meta) {
  try {
    auto lock = lock_exiv2();
    auto image = Exiv2::ImageFactory::open(d, static_cast<long>(n));
    if (image.get() == nullptr) return 1;
    image->readMetadata();
    int orientation = 1;
    if (!image->exifData().empty()) {
      orientation = orientation_of(image->exifData());
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, image->exifData());
      meta.exif.assign(blob.begin(), blob.end());
    }
    meta.xmp = image->xmpPacket();
    if (image->iccProfileDefined()) {
      const Exiv2::DataBuf* icc = image->iccProfile();
      meta.icc.assign(reinterpret_cast<const char*>(icc->pData_), static_cast<size_t>(icc->size_));
    }
    return orientation;
  } catch (...) {
    meta = {};
    return 1;
  }
}

// ---------------------------------------------------------------- JPEG

// One decompression; libjpeg's failures come back as false. The functions
// that call setjmp hold no object with a destructor.
class JpegReader {
 public:
  JpegReader() {
    cinfo_.err = detail::jpeg_errors(err_);
  }
  ~JpegReader() { jpeg_destroy_decompress(&cinfo_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  bool read_header(const uint8_t* data, size_t size) {
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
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
      jpeg_read_scanlines(&cinfo_, rows, count);
    }
    // The rest of the stream (up to EOI) is not needed.
    return true;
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
        meta.exif.assign(bytes + 6, m->data_length - 6);
      } else if (meta.xmp.empty() && starts_with(m, xmp_prefix)) {
        meta.xmp.assign(bytes + xmp_prefix.size(), m->data_length - xmp_prefix.size());
      }
    } else if (m->marker == JPEG_APP0 + 2 && m->data_length > 14 && starts_with(m, icc_prefix)) {
      icc_chunks.emplace_back(m->data[12], std::string(bytes + 14, m->data_length - 14));
    }
  }
  if (!icc_chunks.empty()) {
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
      const unsigned k = inverted ? s[3] : 255u - s[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? s[c] : 255u - s[c];
        d[c] = static_cast<uint8_t>((v * k + 127) / 255);
      }
    }
  }
  return rgb;
}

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

struct Decoded {
  Image image;     // as stored, unless upright
  int orientation = 1;
  bool upright = false;  // the decoder has applied the orientation itself
  int scale = 8;   // in eighths
  int full_width = 0, full_height = 0;  // full size, as stored unless upright
};

Decoded decode_jpeg(const Bytes& bytes, const OpenOptions& options, const std::string& name) {
  JpegReader reader;
  if (!reader.read_header(bytes.data.get(), bytes.size)) {
    throw ImageError("الملف ده مش صورة: " + name);
  }
  Decoded out;
  const jpeg_decompress_struct& cinfo = reader.cinfo_;
  out.full_width = static_cast<int>(cinfo.image_width);
  out.full_height = static_cast<int>(cinfo.image_height);
  check_pixels(out.full_width, out.full_height, name);

  out.image.meta = jpeg_metadata(cinfo);
  out.orientation = exif_orientation(out.image.meta.exif);
  const bool turned = out.orientation >= 5;
  out.scale = scale_eighths(options, turned ? out.full_height : out.full_width,
                            turned ? out.full_width : out.full_height);

  cv::Mat pixels;
  if (!reader.decode(out.scale, pixels)) throw ImageError("الملف ده مش صورة: " + name);
  switch (pixels.channels()) {
    case 1:
      out.image.mode = Mode::L;
      break;
    case 4:
      pixels = cmyk_to_rgb(pixels, cinfo.saw_Adobe_marker);
      out.image.mode = Mode::RGB;
      break;
    default:
      out.image.mode = Mode::RGB;
      break;
  }
  out.image.pixels = std::move(pixels);
  return out;
}

// ---------------------------------------------------------------- HEIF

template <typename T, void (*Free)(const T*)>
struct HeifFree {
  void operator()(T* p) const { Free(p); }
};
void free_context(const heif_context* ctx) { heif_context_free(const_cast<heif_context*>(ctx)); }
using HeifContext = std::unique_ptr<heif_context, HeifFree<heif_context, free_context>>;
using HeifHandle =
    std::unique_ptr<heif_image_handle, HeifFree<heif_image_handle, heif_image_handle_release>>;
using HeifImage = std::unique_ptr<heif_image, HeifFree<heif_image, heif_image_release>>;

void heif_start() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

Metadata heif_metadata(const heif_image_handle* handle) {
  Metadata meta;
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
  heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  for (heif_item_id id : ids) {
    const std::string_view type = heif_image_handle_get_metadata_type(handle, id);
    const char* content = heif_image_handle_get_metadata_content_type(handle, id);
    const bool xmp = type == "mime" && content != nullptr &&
                     std::string_view(content) == "application/rdf+xml";
    if (type != "Exif" && !xmp) continue;
    std::string data(heif_image_handle_get_metadata_size(handle, id), '\0');
    if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) continue;
    if (xmp) {
      if (meta.xmp.empty()) meta.xmp = std::move(data);
      continue;
    }
    // A 4-byte offset to the TIFF header comes first; the bytes it skips
    // are normally "Exif\0\0".
    if (data.size() < 4 || !meta.exif.empty()) continue;
    size_t start = 4 + be32(reinterpret_cast<const uint8_t*>(data.data()));
    if (start >= data.size()) continue;
    if (data.compare(start, 6, std::string_view("Exif\0\0", 6)) == 0) start += 6;
    meta.exif = data.substr(start);
  }
  const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    std::string icc(heif_image_handle_get_raw_color_profile_size(handle), '\0');
    if (!icc.empty() &&
        heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
      meta.icc = std::move(icc);
    }
  }
  return meta;
}

// The decoder applies the container's rotation and mirroring itself, so the
// result is already upright.
Decoded decode_heif(const Bytes& bytes, const std::string& name) {
  heif_start();
  const std::string not_image = "الملف ده مش صورة: " + name;
  HeifContext ctx(heif_context_alloc());
  if (!ctx) throw ImageError(not_image);
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data.get(), bytes.size, nullptr)
          .code != heif_error_Ok) {
    throw ImageError(not_image);
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) {
    throw ImageError(not_image);
  }
  HeifHandle handle(raw_handle);
  Decoded out;
  out.full_width = heif_image_handle_get_width(handle.get());
  out.full_height = heif_image_handle_get_height(handle.get());
  check_pixels(out.full_width, out.full_height, name);

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* raw_image = nullptr;
  const heif_error error =
      heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  HeifImage image(raw_image);
  if (error.code != heif_error_Ok || !image) {
    if (error.code == heif_error_Unsupported_feature ||
        error.subcode == heif_suberror_Unsupported_codec) {
      throw ImageError("مفيش قارئ للصيغة دي: " + name);
    }
    throw ImageError(not_image);
  }
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0) throw ImageError(not_image);
  out.image.mode = alpha ? Mode::RGBA : Mode::RGB;
  out.image.pixels = cv::Mat(height, width, CV_8UC(alpha ? 4 : 3), const_cast<uint8_t*>(plane),
                             static_cast<size_t>(stride))
                         .clone();
  out.full_width = width;
  out.full_height = height;
  out.image.meta = heif_metadata(handle.get());
  return out;
}

// ---------------------------------------------------------------- PNG

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void png_source_read(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "cut short");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

// One PNG decompression; libpng's failures come back as false. The functions
// that call setjmp hold no object with a destructor, and nothing thrown
// passes through libpng.
class PngReader {
 public:
  PngReader(const uint8_t* data, size_t size) : source_{data, size, 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Reads the header and asks for 8-bit samples: palettes become RGB, or
  // RGBA with a transparency chunk; a transparent grey or colour becomes an
  // alpha channel.
  bool read_header() {
    if (png_ == nullptr || info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &source_, png_source_read);
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // MAX_PIXELS decides
    png_read_info(png_, info_);
    const int colour = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    if (depth == 16) png_set_strip_16(png_);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (png_get_valid(png_, info_, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png_);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    channels_ = png_get_channels(png_, info_);
    return png_get_bit_depth(png_, info_) == 8 && channels_ >= 1 && channels_ <= 4 &&
           png_get_rowbytes(png_, info_) == size_t{width_} * channels_;
  }

  bool decode(cv::Mat& out) {
    if (setjmp(png_jmpbuf(png_))) return false;
    out = big_mat(static_cast<int>(height_), static_cast<int>(width_), CV_8UC(channels_));
    rows_.resize(height_);
    for (uint32_t y = 0; y < height_; ++y) rows_[y] = out.ptr<png_byte>(static_cast<int>(y));
    png_read_image(png_, rows_.data());
    // The chunks after the pixels are not needed: the records come from exiv2.
    return true;
  }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngSource source_;
  uint32_t width_ = 0, height_ = 0;
  int channels_ = 0;
  std::vector<png_bytep> rows_;
};

Mode mode_of_channels(int channels) {
  switch (channels) {
    case 1:
      return Mode::L;
    case 2:
      return Mode::LA;
    case 4:
      return Mode::RGBA;
    default:
      return Mode::RGB;
  }
}

Image decode_png(const Bytes& bytes, const std::string& name) {
  PngReader reader(bytes.data.get(), bytes.size);
  if (!reader.read_header()) throw ImageError("الملف ده مش صورة: " + name);
  check_pixels(reader.width(), reader.height(), name);
  Image image;
  if (!reader.decode(image.pixels)) throw ImageError("الملف ده مش صورة: " + name);
  image.mode = mode_of_channels(image.pixels.channels());
  return image;
}

// ---------------------------------------------------------------- WebP

Image decode_webp(const Bytes& bytes, const std::string& name) {
  const std::string not_image = "الملف ده مش صورة: " + name;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data.get(), bytes.size, &features) != VP8_STATUS_OK ||
      features.width <= 0 || features.height <= 0) {
    throw ImageError(not_image);
  }
  check_pixels(features.width, features.height, name);
  Image image;
  image.mode = features.has_alpha ? Mode::RGBA : Mode::RGB;
  image.pixels = big_mat(features.height, features.width, CV_8UC(channels(image.mode)));
  uint8_t* const out = image.pixels.data;
  const size_t size = image.pixels.step * static_cast<size_t>(image.pixels.rows);
  const int stride = static_cast<int>(image.pixels.step);
  const uint8_t* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data.get(), bytes.size, out, size, stride)
          : WebPDecodeRGBInto(bytes.data.get(), bytes.size, out, size, stride);
  if (done == nullptr) throw ImageError(not_image);
  return image;
}

// ---------------------------------------------------------------- TIFF

struct TiffSource {
  const uint8_t* data;
  size_t size;
  uint64_t at;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length <= 0 || source->at >= source->size) return 0;
  const size_t n = std::min<uint64_t>(static_cast<uint64_t>(length), source->size - source->at);
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_no_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(source->at)
                       : whence == SEEK_END ? static_cast<int64_t>(source->size)
                                            : 0;
  const int64_t to = base + static_cast<int64_t>(offset);
  if (to < 0) return static_cast<toff_t>(-1);
  source->at = static_cast<uint64_t>(to);
  return source->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int tiff_map(thandle_t handle, void** base, toff_t* size) {
  auto* source = static_cast<TiffSource*>(handle);
  *base = const_cast<uint8_t*>(source->data);  // only read
  *size = source->size;
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Samples of one plane (R, G, B(, A) or grey(, A), 8 or 16 bits each, as the
// type of pixels says) read straight into pixels by strips or tiles. False on
// a read failure.
bool read_tiff_samples(TIFF* tif, cv::Mat& pixels) {
  const int w = pixels.cols, h = pixels.rows;
  const size_t pixel = pixels.elemSize();
  const size_t row = pixel * static_cast<size_t>(w);
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) ||
        tw == 0 || th == 0 || TIFFTileRowSize64(tif) != tw * pixel ||
        TIFFTileSize64(tif) != uint64_t{tw} * th * pixel) {
      return false;
    }
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tif)));
    for (uint32_t y = 0; y < static_cast<uint32_t>(h); y += th) {
      for (uint32_t x = 0; x < static_cast<uint32_t>(w); x += tw) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
        const uint32_t rows = std::min<uint32_t>(th, static_cast<uint32_t>(h) - y);
        const size_t bytes = std::min<uint32_t>(tw, static_cast<uint32_t>(w) - x) * pixel;
        for (uint32_t r = 0; r < rows; ++r) {
          std::memcpy(pixels.ptr<uint8_t>(static_cast<int>(y + r)) + x * pixel,
                      tile.data() + r * tw * pixel, bytes);
        }
      }
    }
    return true;
  }
  uint32_t strip_rows = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip_rows);
  if (strip_rows == 0 || TIFFScanlineSize64(tif) != row || !pixels.isContinuous()) return false;
  const uint32_t strips = TIFFNumberOfStrips(tif);
  for (uint32_t strip = 0; uint64_t{strip} * strip_rows < static_cast<uint64_t>(h); ++strip) {
    if (strip >= strips) return false;
    const uint64_t first = uint64_t{strip} * strip_rows;
    const uint64_t rows = std::min<uint64_t>(strip_rows, static_cast<uint64_t>(h) - first);
    const auto bytes = static_cast<tmsize_t>(rows * row);
    if (TIFFReadEncodedStrip(tif, strip, pixels.ptr<uint8_t>(static_cast<int>(first)), bytes) != bytes) {
      return false;
    }
  }
  return true;
}

// Alpha-weighted colour back to straight colour, in place.
void unpremultiply(cv::Mat& pixels) {
  const int colours = pixels.channels() - 1;
  for (int y = 0; y < pixels.rows; ++y) {
    uint8_t* p = pixels.ptr<uint8_t>(y);
    for (int x = 0; x < pixels.cols; ++x, p += colours + 1) {
      const unsigned a = p[colours];
      if (a == 255) continue;
      for (int c = 0; c < colours; ++c) {
        p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    }
  }
}

// Anything else libtiff can turn into 8-bit RGBA: palettes, YCbCr, CMYK,
// white-is-zero grey, 1 to 4-bit samples, separate planes. The rows come as stored, whatever
// the orientation tag says: the caller turns the picture by it.
Image read_tiff_rgba(TIFF* tif, int width, int height, const std::string& name) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) throw ImageError("مفيش قارئ للصيغة دي: " + name);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageBegin(&reader, tif, 1, message)) throw ImageError("مفيش قارئ للصيغة دي: " + name);
  struct End {
    TIFFRGBAImage* reader;
    ~End() { TIFFRGBAImageEnd(reader); }
  } end{&reader};
  reader.req_orientation = ORIENTATION_TOPLEFT;

  cv::Mat rgba = big_mat(height, width, CV_8UC4);
  if (!TIFFRGBAImageGet(&reader, reinterpret_cast<uint32_t*>(rgba.data), static_cast<uint32_t>(width),
                        static_cast<uint32_t>(height))) {
    throw ImageError("الملف ده مش صورة: " + name);
  }
  // Each pixel is a 32-bit word, red in its lowest byte.
  if constexpr (std::endian::native == std::endian::big) {
    auto* words = reinterpret_cast<uint32_t*>(rgba.data);
    for (size_t i = 0, n = rgba.total(); i < n; ++i) words[i] = __builtin_bswap32(words[i]);
  }
  const bool grey = reader.photometric == PHOTOMETRIC_MINISBLACK ||
                    reader.photometric == PHOTOMETRIC_MINISWHITE;
  const bool alpha = reader.alpha != 0;
  // libtiff weights unassociated colour by alpha itself (grey it leaves).
  if (reader.alpha == EXTRASAMPLE_ASSOCALPHA || (reader.alpha == EXTRASAMPLE_UNASSALPHA && !grey)) {
    unpremultiply(rgba);
  }

  Image image;
  image.mode = grey ? (alpha ? Mode::LA : Mode::L) : (alpha ? Mode::RGBA : Mode::RGB);
  if (image.mode == Mode::RGBA) {
    image.pixels = std::move(rgba);
    return image;
  }
  image.pixels = big_mat(height, width, CV_8UC(channels(image.mode)));
  static constexpr int to_rgb[] = {0, 0, 1, 1, 2, 2};
  static constexpr int to_l[] = {0, 0};
  static constexpr int to_la[] = {0, 0, 3, 1};
  const int* pairs = image.mode == Mode::RGB ? to_rgb : image.mode == Mode::L ? to_l : to_la;
  cv::mixChannels(&rgba, 1, &image.pixels, 1, pairs, static_cast<size_t>(channels(image.mode)));
  return image;
}

Image decode_tiff(const Bytes& bytes, const std::string& name) {
  const std::string not_image = "الملف ده مش صورة: " + name;
  TiffSource source{bytes.data.get(), bytes.size, 0};
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpen(name.c_str(), "r", &source, tiff_read,
                                                      tiff_no_write, tiff_seek, tiff_close,
                                                      tiff_size, tiff_map, tiff_unmap));
  if (!tif) throw ImageError(not_image);
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      width > INT32_MAX || height > INT32_MAX) {
    throw ImageError(not_image);
  }
  check_pixels(width, height, name);

  uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_NONE, photometric = 0, extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  if (!TIFFIsCODECConfigured(compression) ||
      (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)) {
    throw ImageError("مفيش قارئ للصيغة دي: " + name);
  }

  const bool plain = (bits == 8 || bits == 16) && has_photometric &&
                     (planar == PLANARCONFIG_CONTIG || samples == 1) &&
                     ((photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2)) ||
                      (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)));
  if (!plain) return read_tiff_rgba(tif.get(), static_cast<int>(width), static_cast<int>(height), name);

  Image image;
  image.mode = mode_of_channels(samples);
  image.pixels = big_mat(static_cast<int>(height), static_cast<int>(width), CV_8UC(samples));
  if (bits == 16) {
    cv::Mat wide = big_mat(static_cast<int>(height), static_cast<int>(width), CV_16UC(samples));
    if (!read_tiff_samples(tif.get(), wide)) throw ImageError(not_image);
    wide.convertTo(image.pixels, CV_8U, 1.0 / 257);
  } else if (!read_tiff_samples(tif.get(), image.pixels)) {
    throw ImageError(not_image);
  }
  // An extra sample of unstated meaning counts as straight alpha.
  if ((samples == 2 || samples == 4) && extra_count >= 1 && extra[0] == EXTRASAMPLE_ASSOCALPHA) {
    unpremultiply(image.pixels);
  }
  return image;
}

// ---------------------------------------------------------------- others

Image decode_bitmap(const Bytes& bytes, const std::string& name) {
  Image image;
  switch (decode_bmp(bytes.data.get(), bytes.size, pixel_allocator(), image)) {
    case BmpResult::ok:
      return image;
    case BmpResult::unsupported:
      throw ImageError("مفيش قارئ للصيغة دي: " + name);
    case BmpResult::broken:
      break;
  }
  throw ImageError("الملف ده مش صورة: " + name);
}

// PNG, WebP, TIFF and BMP: pixels as stored; the records and orientation
// read by exiv2.
Decoded decode_other(const Bytes& bytes, Format format, const std::string& name) {
  Decoded out;
  switch (format) {
    case Format::png:
      out.image = decode_png(bytes, name);
      break;
    case Format::webp:
      out.image = decode_webp(bytes, name);
      break;
    case Format::tiff:
      out.image = decode_tiff(bytes, name);
      break;
    case Format::bmp:
      out.image = decode_bitmap(bytes, name);
      break;
    default:
      throw ImageError("الملف ده مش صورة: " + name);
  }
  out.orientation = read_metadata(bytes.data.get(), bytes.size, out.image.meta);
  out.full_width = out.image.width();
  out.full_height = out.image.height();
  return out;
}

cv::Mat oriented(const cv::Mat& src, int orientation) {
  cv::Mat dst;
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
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name.ends_with(".heic") || name.ends_with(".heif") || name.ends_with(".avif");
}

}  // namespace

bool heif_registered() { return heif_decoder.load(); }

Opened open_image_reduced(const fs::path& path, const OpenOptions& options) {
  if (names_heif(path)) heif_decoder.store(true);
  const std::string name = detail::display_name(path);
  const Bytes bytes = read_file(path);
  const uint8_t* d = bytes.data.get();
  const Format format = sniff(d, bytes.size);

  Decoded decoded;
  switch (format) {
    case Format::jpeg:
      decoded = decode_jpeg(bytes, options, name);
      break;
    case Format::heif:
      if (!heif_decoder.load()) throw ImageError("مفيش قارئ للصيغة دي: " + name);
      decoded = decode_heif(bytes, name);
      decoded.orientation = exif_orientation(decoded.image.meta.exif);
      decoded.upright = true;
      break;
    default: {
      const auto [width, height] = header_size(format, d, bytes.size);
      check_pixels(width, height, name);
      decoded = decode_other(bytes, format, name);
      break;
    }
  }

  Opened opened;
  const bool turned = !decoded.upright && decoded.orientation >= 5;
  opened.full_width = turned ? decoded.full_height : decoded.full_width;
  opened.full_height = turned ? decoded.full_width : decoded.full_height;
  opened.scale = decoded.scale / 8.0;
  opened.image = std::move(decoded.image);
  if (decoded.orientation >= 2) {
    if (!decoded.upright) opened.image.pixels = oriented(opened.image.pixels, decoded.orientation);
    drop_orientation(opened.image.meta);
  }
  return opened;
}

Image open_image(const fs::path& path) { return open_image_reduced(path, {}).image; }

}  // namespace kelvaro::imaging

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
