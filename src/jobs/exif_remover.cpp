/*
 * Does two jobs on a list of photos: inspection turns a few EXIF entries into display text, and
 * cleaning builds a copy in memory and then writes it. Building is kept apart from writing so that
 * clean_in_order can build several copies at once while one mutex keeps writing and reporting in
 * list order. The source's name alone picks PNG or JPEG output; its first bytes only decide
 * whether the compressed picture can be kept. Inspection absorbs each photo's failure, while
 * cleaning hands it to the caller.
 */
#include "jobs/exif_remover.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/outputs.h"
#include "core/workers.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "imaging/lossless.h"
#include "imaging/probe.h"
#include "imaging/metadata.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

namespace {

constexpr std::string_view NONE = "—";

// HEIC, HEIF and AVIF are ISO media files; exiv2 0.27 finds no EXIF in them.
bool iso_media(const std::string& bytes) { return bytes.size() >= 12 && bytes.compare(4, 4, "ftyp") == 0; }

// Every entry that photo_info and location_of look up is in this list; a new lookup needs its key
// added here.
const std::vector<std::string> KEYS = {
    "Exif.Image.Make",          "Exif.Image.Model",           "Exif.Image.DateTime",
    "Exif.Photo.DateTimeOriginal", "Exif.GPSInfo.GPSLatitude",  "Exif.GPSInfo.GPSLatitudeRef",
    "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef",
};

imaging::ExifValues exif_of(const std::string& path) {
  const fs::path file = core::utf8_path(path);
  const std::string name = core::utf8_string(file.filename());
  // Read here rather than by exiv2, which takes narrow paths in the ANSI code
  // page on Windows; only once the first bytes show a picture.
  const std::string bytes = imaging::read_picture_file(file);
  // libheif reaches the record; it comes with the picture.
  if (iso_media(bytes)) return imaging::exif_values(imaging::open_image(file).meta.exif, KEYS, name);
  return imaging::file_exif_values(bytes, KEYS, name);
}

// Cuts characters found in chars from both ends and keeps those inside. Once one kept character is
// found, the search from the back must succeed too, so the length cannot wrap: for "  ab " first
// is 2, last is 3 and 2 characters are copied.
std::string strip(std::string_view text, std::string_view chars) {
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(chars) - first + 1));
}

// An entry as text (an ASCII entry as stored); "" when absent.
std::string text_of(const imaging::ExifValues& exif, const char* key) {
  const auto it = exif.find(key);
  return it == exif.end() ? std::string() : it->second.text;
}

std::string without_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Degrees from three parts (degrees, minutes, seconds), negative when the
// reference entry says so; nothing when the entry is missing or unreadable.
std::optional<double> coordinate(const imaging::ExifValues& exif, const char* key, const char* ref_key,
                                 const char* negative) {
  const auto it = exif.find(key);
  // Fewer than three parts counts as no coordinate, so the loop below can index 0 to 2 without a
  // further check.
  if (it == exif.end() || it->second.numbers.size() < 3) return std::nullopt;
  double degrees = 0;
  // The divisor runs 1, 60, 3600: parts 30, 2 and 39.9 give 30 + 0.03333 + 0.01108, printed by
  // location_of as 30.04442.
  for (size_t i = 0, divisor = 1; i < 3; ++i, divisor *= 60) {
    const std::optional<double> part = it->second.numbers[i];
    if (!part) return std::nullopt;
    degrees += *part / static_cast<double>(divisor);
  }
  // The reference is stored with its closing NUL, which would make the comparison with "S" or "W"
  // fail. A missing reference leaves the value positive.
  if (without_trailing_nuls(text_of(exif, ref_key)) == negative) degrees = -degrees;
  return degrees;
}

std::string location_of(const imaging::ExifValues& exif) {
  const auto latitude = coordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", "S");
  const auto longitude = coordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", "W");
  // Half a position is treated as none, so such a photo is not counted as having a location.
  if (!latitude || !longitude) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%.5f, %.5f ⚠", *latitude, *longitude);
  return text;
}

std::string or_none(const std::string& text) { return text.empty() ? std::string(NONE) : text; }

// Looks at the last four bytes of the name, never at the contents. Only A to Z are folded, so the
// result does not depend on the locale.
bool png_source(const fs::path& source) {
  const std::string name = core::utf8_string(source);
  if (name.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = name[name.size() - 4 + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ".png"[i]) return false;
  }
  return true;
}

}  // namespace

PhotoInfo photo_info(const std::string& path) {
  const imaging::ExifValues exif = exif_of(path);
  PhotoInfo found;
  if (exif.empty()) return found;
  found.location = location_of(exif);
  // The length is given because the set starts with a NUL, at which a plain literal would end and
  // leave the set empty.
  static constexpr std::string_view blank("\0 ", 2);
  // The outer strip removes the joining space when make or model is missing: an empty make and the
  // model "X1" give " X1", then "X1".
  found.device = strip(
      strip(text_of(exif, "Exif.Image.Make"), blank) + " " + strip(text_of(exif, "Exif.Image.Model"), blank),
      " ");
  found.date = without_trailing_nuls(text_of(exif, "Exif.Image.DateTime"));
  // The original date stands in only when the first entry is absent or holds nothing but NULs.
  if (found.date.empty()) found.date = without_trailing_nuls(text_of(exif, "Exif.Photo.DateTimeOriginal"));
  return found;
}

Inspection inspect_photos(const std::vector<std::string>& files) {
  Inspection out;
  for (const auto& path : files) {
    PhotoInfo info;
    try {
      info = photo_info(path);
    } catch (...) {
      // One unreadable photo never stops the rest; it may well hold a place.
      info = {"?", "", ""};
    }
    // Counted before or_none runs, since afterwards an empty location would be "—" and every row
    // would count.
    if (!info.location.empty()) ++out.with_location;
    out.rows.push_back({core::utf8_string(core::utf8_path(path).filename()), or_none(info.location),
                        or_none(info.device), or_none(info.date)});
  }
  return out;
}

std::string inspection_status(int with_location) {
  return with_location > 0 ? "⚠ " + std::to_string(with_location) + " صورة فيها مكانك بالظبط"
                           : "✔ مفيش صور فيها مكان";
}

// Only the last extension goes, and the suffix is appended without a separator: "trip.v2.PNG"
// becomes "trip.v2 - نضيفة.png".
fs::path clean_copy_path(const fs::path& source) {
  fs::path out = source;
  out.replace_extension();
  out += core::utf8_path(png_source(source) ? " - نضيفة.png" : " - نضيفة.jpg");
  return out;
}

namespace {

// A clean copy made in memory, not yet written.
struct CleanCopy {
  fs::path target;
  std::string bytes;
  CleanedPhoto photo;  // all but its output
};

// The re-encoded copy: a new picture made of the pixels alone, so that no
// EXIF, XMP, colour profile or text travels with it.
std::string reencoded(const fs::path& source, bool png) {
  Image opened = imaging::open_image(source);  // upright, its orientation entry gone
  // Only pixels and mode are carried over to this fresh image; the metadata stays behind in
  // opened. Assigning opened as a whole would bring it along.
  Image clean;
  if (opened.mode == Mode::LA) {
    clean.pixels = imaging::convert(opened, Mode::RGBA).pixels;
    clean.mode = Mode::RGBA;
  } else {
    clean.pixels = std::move(opened.pixels);
    clean.mode = opened.mode;
  }
  // A PNG leaves here with its transparency. On the JPEG path every mode but RGB goes through
  // flatten, grey included.
  if (png) return imaging::encode_png(clean);
  imaging::JpegOptions options;
  options.quality = 95;
  // A JPEG holds no transparency: it is laid on white.
  if (clean.mode != Mode::RGB) clean = imaging::flatten(clean, cv::Scalar::all(255));
  return imaging::encode_jpeg(clean, options);
}

// Does all the work except writing, so it touches no shared state and can run on several threads
// at once. With keep_quality it first tries to keep the compressed picture, then falls back to
// reencoded.
CleanCopy make_clean_copy(const fs::path& source, bool keep_quality, const fs::path& folder) {
  CleanCopy copy;
  copy.target = clean_copy_path(folder.empty() ? source : folder / source.filename());
  const bool png = png_source(source);
  if (keep_quality) {
    const std::string bytes = imaging::read_picture_file(source);
    const std::string name = core::utf8_string(source.filename());
    // Name and signature must agree, because the target's extension follows the name. A JPEG named
    // ".png" is therefore re-encoded as a real PNG.
    if (!png && bytes.starts_with("\xFF\xD8\xFF")) {
      imaging::LosslessCopy kept = imaging::lossless_jpeg(bytes, name);
      copy.bytes = std::move(kept.bytes);
      copy.photo = {{}, true, kept.trimmed_columns, kept.trimmed_rows};
      return copy;
    }
    if (png && bytes.starts_with("\x89PNG")) {
      // An empty result is not a failure: control falls through to the re-encoding below.
      if (std::optional<std::string> kept = imaging::lossless_png(bytes, name)) {
        copy.bytes = std::move(*kept);
        copy.photo.kept_quality = true;
        return copy;
      }
    }
  }
  copy.bytes = reencoded(source, png);
  return copy;
}

CleanedPhoto write_clean_copy(CleanCopy& copy, const core::Sources& chosen) {
  // The path reported is the one write returns, which need not be assumed equal to target.
  copy.photo.output = chosen.write(copy.target, copy.bytes);
  return copy.photo;
}

}  // namespace

fs::path clean_photo(const fs::path& source, const core::Sources& chosen, const fs::path& folder) {
  return clean_one(source, false, chosen, folder).output;
}

CleanedPhoto clean_one(const fs::path& source, bool keep_quality, const core::Sources& chosen,
                       const fs::path& folder) {
  CleanCopy copy = make_clean_copy(source, keep_quality, folder);
  return write_clean_copy(copy, chosen);
}

void clean_in_order(const std::vector<fs::path>& sources, bool keep_quality, const core::Sources& chosen,
                    const fs::path& folder,
                    const std::function<bool(std::size_t, const CleanedPhoto*, std::exception_ptr)>& done) {
  const size_t count = sources.size();
  // These three lists, next and stopped are shared by the workers and touched only under m. The
  // lock matters even for separate indexes of finished, as vector<bool> packs neighbours into the
  // same byte.
  std::vector<std::optional<CleanCopy>> made(count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<bool> finished(count, false);
  std::mutex m;
  size_t next = 0;  // the first photo not yet handed to done
  bool stopped = false;
  core::parallel_for_within(
      static_cast<int>(count), [&](int i) { return imaging::decoded_bytes_at_most(sources[static_cast<size_t>(i)]); },
      core::picture_budget(), [&](int i) {
        const auto at = static_cast<size_t>(i);
        std::optional<CleanCopy> copy;
        std::exception_ptr failure;
        // A failure is kept with its index instead of leaving the worker, so that done hears of it
        // when that photo's turn comes.
        try {
          copy = make_clean_copy(sources[at], keep_quality, folder);
        } catch (...) {
          failure = std::current_exception();
        }
        // Whoever finishes the photo next in line writes it and every later
        // one already made, so copies are written and told in list order.
        std::lock_guard lock(m);
        made[at] = std::move(copy);
        failures[at] = failure;
        finished[at] = true;
        // If photo 1 of three finishes first, next is still 0 and nothing happens; when photo 0
        // finishes, both are written and next becomes 2. done runs with m held, so its calls never
        // overlap.
        for (; next < count && finished[next]; ++next) {
          // Moved into a local so that the copy's memory is released at the end of this turn
          // instead of staying until the batch ends.
          std::optional<CleanCopy> ready = std::move(made[next]);
          made[next].reset();
          // After a stop the loop still advances, which discards copies that are already made or
          // finish later.
          if (stopped) continue;
          if (!failures[next]) {
            try {
              const CleanedPhoto photo = write_clean_copy(*ready, chosen);
              // The pointer refers to a local, so done must copy whatever it wants to keep.
              stopped = !done(next, &photo, nullptr);
              continue;
            } catch (...) {
              failures[next] = std::current_exception();
            }
          }
          // Reached for a failure in making the copy as well as in writing it.
          stopped = !done(next, nullptr, failures[next]);
        }
      });
}

std::string clean_line(const fs::path& source, const CleanedPhoto& photo) {
  std::string line = core::utf8_string(source.filename()) + " ← " + core::utf8_string(photo.output.filename());
  if (!photo.kept_quality) return line + ": اتعملت من جديد";
  line += ": بنفس الجودة";
  // Either count alone brings in the whole phrase, so one of the two numbers may be shown as 0.
  if (photo.trimmed_columns > 0 || photo.trimmed_rows > 0) {
    line += "، واتشال من طرفها " + std::to_string(photo.trimmed_columns) + " عمود و" +
            std::to_string(photo.trimmed_rows) + " صف عشان تتعدل";
  }
  return line;
}

std::vector<CleanedPhoto> clean_each(const std::vector<std::string>& files, bool keep_quality) {
  std::vector<fs::path> sources;
  for (const auto& path : files) sources.push_back(core::utf8_path(path));
  std::vector<CleanedPhoto> done;
  std::exception_ptr first_failure;
  // The callback changes done and first_failure without a lock of its own, relying on
  // clean_in_order to make its calls one at a time.
  clean_in_order(sources, keep_quality, core::Sources::from_utf8(files), {},
                 [&](std::size_t, const CleanedPhoto* photo, std::exception_ptr failure) {
                   if (failure) {
                     first_failure = failure;
                     return false;  // the run ends there: nothing later is written
                   }
                   done.push_back(*photo);
                   return true;
                 });
  // Rethrown only after the run has returned, on the caller's thread; the list of finished copies
  // is then not returned.
  if (first_failure) std::rethrow_exception(first_failure);
  return done;
}

std::string clean_photos(const std::vector<std::string>& files) {
  const std::vector<CleanedPhoto> done = clean_each(files, false);
  return done.empty() ? std::string() : core::utf8_string(done.back().output);
}

}  // namespace kelvaro::tools
