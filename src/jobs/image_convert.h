// Format conversion: a batch of photos (HEIC and WEBP among them) to JPG, PNG
// or WEBP at a chosen quality, into one folder beside the first photo. A photo
// that fails is named in the report; the rest go on.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/outputs.h"

namespace kelvaro::tools {

enum class Encoder { jpeg, png, webp };

struct ConvertFormat {
  const char* shown;  // the name in the list
  Encoder encoder;
  const char* extension;
};
inline constexpr std::array<ConvertFormat, 3> CONVERT_FORMATS = {{
    {"JPG", Encoder::jpeg, ".jpg"},
    {"PNG", Encoder::png, ".png"},
    {"WEBP", Encoder::webp, ".webp"},
}};
inline constexpr const char* CONVERTED_FOLDER = "صور محوّلة";

struct ConvertReport {
  int converted = 0;
  // A line per photo that failed, in list order: its name (without the
  // folder) and why.
  std::vector<std::string> failed;
};

// The format whose shown name is shown. Throws std::invalid_argument.
const ConvertFormat& format_named(const std::string& shown);

// Converts one photo, upright, into folder as "<name><extension>", written
// through sources (core::Sources::write), and returns the file written.
// Throws what opening, encoding or writing throws.
std::filesystem::path convert_image(const std::filesystem::path& source, const ConvertFormat& format,
                                    int quality, const std::filesystem::path& folder,
                                    const core::Sources& sources);

// Converts each photo, upright, into folder as "<name><extension>" (replacing
// a file of that name, unless that file is one of the photos: see
// core::Sources). JPEG flattens transparency on white; PNG and WEBP
// keep the mode. quality goes to the encoder as it is (PNG ignores it). A
// photo that cannot be opened, converted or written is listed as failed.
ConvertReport convert_images(const std::vector<std::string>& files, const ConvertFormat& format,
                             int quality, const std::filesystem::path& folder);

// The report's text: the count and folder, then the failure lines if any.
std::string convert_message(const ConvertReport& report, const std::string& folder);

}  // namespace kelvaro::tools
