// Format conversion: a batch of photos (HEIC and WEBP among them) to JPG, PNG
// or WEBP at a chosen quality, into one folder beside the first photo. A photo
// that fails is named in the report; the rest go on.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"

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
  std::vector<std::string> failed;  // file names without their folders, in list order
};

// Converts each photo, upright, into folder as "<name><extension>" (replacing
// a file of that name, unless that file is one of the photos: see
// core::Sources). JPEG flattens transparency on white; PNG and WEBP
// keep the mode. quality goes to the encoder as it is (PNG ignores it). A
// photo that cannot be opened, converted or written is listed as failed.
ConvertReport convert_images(const std::vector<std::string>& files, const ConvertFormat& format,
                             int quality, const std::filesystem::path& folder);

// The report's text: the count and folder, then the failed names if any.
std::string convert_message(const ConvertReport& report, const std::string& folder);

class ImageConvert : public shell::Tool {
 public:
  static constexpr const char* ID = "ImageConvert";
  static constexpr const char* NAME = "تحويل صيغ الصور";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  static constexpr const auto& FORMATS = CONVERT_FORMATS;

  void build(const tk::Widget& parent) override;
  void run();

  std::unique_ptr<ui::FileList> list;
  std::optional<tk::StringVar> fmt;
  std::optional<tk::IntVar> quality;
  tk::Widget fmt_box, quality_box, button, out;
};

}  // namespace kelvaro::tools
