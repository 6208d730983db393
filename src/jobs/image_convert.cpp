/*
 * Turns a batch of photos into one chosen format, a photo at a time. Each is decoded, encoded in
 * memory and handed to a shared core::Sources for writing, and its outcome goes into a report that
 * is later made into text. Failures travel as exceptions up to the batch loop, which records them
 * and moves on.
 */
#include "jobs/image_convert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/file_errors.h"
#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

std::string encoded(const imaging::Image& photo, Encoder encoder, int quality) {
  switch (encoder) {
    case Encoder::jpeg: {
      // Transparency becomes white; grey becomes RGB.
      const imaging::Image rgb = imaging::has_alpha(photo.mode)
                                     ? imaging::flatten(photo, cv::Scalar(255, 255, 255))
                                     : imaging::convert(photo, imaging::Mode::RGB);
      imaging::JpegOptions options;
      options.quality = quality;
      return imaging::encode_jpeg(rgb, options);
    }
    case Encoder::png:
      return imaging::encode_png(photo);
    case Encoder::webp:
      return imaging::encode_webp(photo, quality);
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  throw std::logic_error("unknown encoder");
}

}  // namespace

// The match is exact, so "jpg" throws. The reference points into the constant table and stays
// valid.
const ConvertFormat& format_named(const std::string& shown) {
  for (const auto& f : CONVERT_FORMATS)
    if (shown == f.shown) return f;
  throw std::invalid_argument("unknown format: " + shown);
}

fs::path convert_image(const fs::path& source, const ConvertFormat& format, int quality, const fs::path& folder,
                       const core::Sources& sources) {
  const imaging::Image photo = imaging::open_image(source);
  fs::path target = folder / source.stem();
  // Appended, not replaced, so dots inside a name survive: "a.b.heic" has the stem "a.b" and
  // becomes "a.b.jpg".
  target += format.extension;
  // Encoding finishes before write is called, so a photo that fails to encode writes nothing.
  return sources.write(target, encoded(photo, format.encoder, quality));
}

ConvertReport convert_images(const std::vector<std::string>& files, const ConvertFormat& format,
                             int quality, const fs::path& folder) {
  ConvertReport report;
  // Built from the whole list before the first write, so photos still waiting their turn are known
  // too.
  const core::Sources sources = core::Sources::from_utf8(files);
  for (const auto& file : files) {
    const fs::path source = core::utf8_path(file);
    try {
      convert_image(source, format, quality, folder, sources);
      // Counted only once the write has returned.
      ++report.converted;
    } catch (const std::exception& e) {
      report.failed.push_back(core::failure_line(core::utf8_string(source.filename()), e.what()));
    }
  }
  return report;
}

std::string convert_message(const ConvertReport& report, const std::string& folder) {
  std::string text = "خلصنا ✔ اتحوّل " + std::to_string(report.converted) + " صورة في:\n" + folder;
  if (!report.failed.empty()) {
    text += "\n\nمقدرناش نحوّل:";
    for (const std::string& line : report.failed) text += "\n" + line;
  }
  return text;
}

}  // namespace kelvaro::tools
