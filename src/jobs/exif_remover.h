// The metadata remover: shows what each chosen photo gives away (the place
// it was taken, the device, the time) and writes a copy of each that holds
// nothing but its pixels, beside it. The source photos are only read.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/outputs.h"

namespace kelvaro::tools {

// What a photo's EXIF record tells; each text is empty when it tells nothing.
struct PhotoInfo {
  std::string location;  // "30.04442, 31.23571 ⚠"
  std::string device;    // make and model
  std::string date;      // as stored, "YYYY:MM:DD HH:MM:SS"
  bool operator==(const PhotoInfo&) const = default;
};

// One table row of the inspection, every empty text shown as "—".
struct InspectedPhoto {
  std::string file;  // the name without its folder
  std::string location, device, date;
  bool operator==(const InspectedPhoto&) const = default;
};

struct Inspection {
  std::vector<InspectedPhoto> rows;  // in list order
  int with_location = 0;             // rows whose location is not "—" ("?" counts)
};

// Reads the photo's EXIF record only, not its pixels (HEIF photos, whose
// records exiv2 cannot reach here, are opened whole). Throws when the file
// cannot be read as a picture.
PhotoInfo photo_info(const std::string& path);

// Inspects every photo in order. A photo that cannot be read gives "?" for
// its location and "—" for the rest; inspecting never fails.
Inspection inspect_photos(const std::vector<std::string>& files);

// The summary line of an inspection.
std::string inspection_status(int with_location);

// Where the clean copy of source goes: the path without its last extension,
// then " - نضيفة" and ".png" for a ".png" source (any letter case), else ".jpg".
std::filesystem::path clean_copy_path(const std::filesystem::path& source);

// Writes the clean copy of one photo: upright, pixels only (RGB, RGBA or
// grey; grey with alpha becomes RGBA), PNG or JPEG of quality 95 by
// clean_copy_path, written through chosen (core::Sources::write: an earlier
// copy is replaced for the window, a source never). Returns the copy's path.
// Throws on an unreadable photo or a failed write.
// A folder given puts the copy there under the same name instead.
std::filesystem::path clean_photo(const std::filesystem::path& source, const core::Sources& chosen = {},
                                  const std::filesystem::path& folder = {});

// How one clean copy was made.
struct CleanedPhoto {
  std::filesystem::path output;
  // The source's own compressed picture with its records dropped (a JPEG or
  // PNG cleaned without touching its quality), not a new encoding.
  bool kept_quality = false;
  // Edge pixels a JPEG lost to be turned upright on its coded blocks.
  int trimmed_columns = 0, trimmed_rows = 0;
};

// clean_photo, or with keep_quality a copy that is the source's own
// compressed picture without its records where the format allows it: a
// JPEG (turned upright losslessly, its colour profile kept since its
// pixels are not converted) written as ".jpg", a PNG as ".png"
// (imaging::lossless_jpeg, imaging::lossless_png). Any other photo, and a
// PNG that is to be shown turned, gets clean_photo's copy.
CleanedPhoto clean_one(const std::filesystem::path& source, bool keep_quality, const core::Sources& chosen = {},
                       const std::filesystem::path& folder = {});

// clean_one for every source, made two or more at a time on the worker pool
// (as many as the memory budget for decoded photos allows) but written and
// handed to done in list order: done gets the index and either the copy or
// the failure, and returns whether to go on; after false nothing more is
// written or told.
void clean_in_order(
    const std::vector<std::filesystem::path>& sources, bool keep_quality, const core::Sources& chosen,
    const std::filesystem::path& folder,
    const std::function<bool(std::size_t index, const CleanedPhoto* photo, std::exception_ptr failure)>& done);

// The report line of one photo: which way its copy was made.
std::string clean_line(const std::filesystem::path& source, const CleanedPhoto& photo);

// Cleans every photo with clean_in_order. The first failure ends the run
// and is thrown; the copies written before it stay.
std::vector<CleanedPhoto> clean_each(const std::vector<std::string>& files, bool keep_quality);

// clean_each without keeping quality; the last copy's path ("" for no photo).
std::string clean_photos(const std::vector<std::string>& files);

}  // namespace kelvaro::tools
