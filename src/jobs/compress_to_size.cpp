#include "jobs/compress_to_size.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "core/format.h"
#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "imaging/prepared_jpeg.h"
#include "imaging/resample.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

namespace {

// The tallest picture the width limit lets through: in effect, no limit.
constexpr int HEIGHT_LIMIT = 100000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

SizedJpeg jpeg_under(const Image& image, double max_bytes) {
  // Transparency laid on white, as the JPEG would show it anyway.
  Image picture = image.mode == Mode::RGB ? image : imaging::flatten(image, cv::Scalar::all(255));
  for (;;) {
    {
      // Every probe encodes the same pixels: their colour conversion and
      // DCT are done once (and freed before the picture is shrunk).
      const imaging::PreparedJpeg prepared(picture);
      std::optional<std::string> best;
      for (int low = LOWEST_QUALITY, high = HIGHEST_QUALITY; low <= high;) {
        const int q = (low + high) / 2;
        if (std::optional<std::string> bytes = prepared.encode(q, true, max_bytes)) {
          best = std::move(bytes);
          low = q + 1;
        } else {
          high = q - 1;
        }
      }
      if (best) return {std::move(*best), picture.width(), picture.height()};
      if (std::min(picture.width(), picture.height()) < SMALLEST_SIDE) {
        return {*prepared.encode(LOWEST_QUALITY, false), picture.width(), picture.height()};
      }
    }
    picture = imaging::resize(picture, static_cast<int>(picture.width() * SHRINK_STEP),
                              static_cast<int>(picture.height() * SHRINK_STEP), imaging::Filter::lanczos);
  }
}

std::optional<double> limit_bytes(std::string_view kilobytes) {
  const std::optional<double> kb = core::parse_number(kilobytes);
  if (!kb) return std::nullopt;
  const double bytes = *kb * 1024;
  // A number too large for a double once in bytes reads like no number.
  if (!std::isfinite(bytes)) return std::nullopt;
  return bytes;
}

int max_width(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return 0;
  long long width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c == 0xD9 && i + 1 < text.size()) {
      // U+0660..U+0669, Arabic-Indic: D9 A0..D9 A9.
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0xA0 && d <= 0xA9) digit = d - 0xA0, ++i;
    } else if (c == 0xDB && i + 1 < text.size()) {
      // U+06F0..U+06F9, Eastern Arabic-Indic: DB B0..DB B9.
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0xB0 && d <= 0xB9) digit = d - 0xB0, ++i;
    }
    if (digit < 0) return 0;
    // Wider than any picture can be is the same as no limit.
    width = std::min<long long>(width * 10 + digit, INT_MAX);
  }
  return static_cast<int>(width);
}

fs::path compressed_path(const fs::path& source, double max_bytes) {
  // + 0.0 turns the -0 of a limit between -1 and 0 kilobytes into 0.
  const double kb = std::trunc(max_bytes / 1024) + 0.0;
  char number[400];  // the widest double printed whole has 309 digits
  std::snprintf(number, sizeof number, "%.0f", kb);
  fs::path out = source;
  out.replace_extension();
  out += core::utf8_path(std::string(" - ") + number + "KB.jpg");
  return out;
}

CompressedPhoto compress_photo(const fs::path& source, double max_bytes, int width_limit,
                               const core::Sources& chosen, const fs::path& folder) {
  Image picture = imaging::open_image(source);
  if (width_limit > 0) {
    const imaging::Size size = imaging::fit_within({picture.width(), picture.height()}, {width_limit, HEIGHT_LIMIT});
    if (size.width != picture.width() || size.height != picture.height()) {
      picture = imaging::resize(picture, size.width, size.height, imaging::Filter::bicubic);
    }
  }
  const SizedJpeg jpeg = jpeg_under(picture, max_bytes);
  CompressedPhoto done;
  done.source_size = fs::file_size(source);
  done.size = jpeg.bytes.size();
  done.width = jpeg.width;
  done.height = jpeg.height;
  done.output = chosen.write(compressed_path(folder.empty() ? source : folder / source.filename(), max_bytes),
                             jpeg.bytes);
  return done;
}

void compress_photos(const std::vector<fs::path>& sources, double max_bytes, int width_limit,
                     const std::function<void(const fs::path& source, const CompressedPhoto& photo)>& done) {
  const core::Sources chosen(sources);
  for (const fs::path& source : sources) done(source, compress_photo(source, max_bytes, width_limit, chosen));
}

std::string report_line(const fs::path& source, const CompressedPhoto& photo) {
  return core::utf8_string(source.filename()) + ": " + core::human(static_cast<double>(photo.source_size)) +
         " ← " + core::human(static_cast<double>(photo.size)) + " (" + std::to_string(photo.width) + "×" +
         std::to_string(photo.height) + ")";
}

}  // namespace kelvaro::tools
