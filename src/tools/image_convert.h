// The page: the controls over the job in jobs/image_convert.h.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/image_convert.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"

namespace kelvaro::tools {

class ImageConvert : public shell::Tool {
 public:
  static constexpr const char* ID = "ImageConvert";
  static constexpr const char* NAME = "تحويل صيغ الصور";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "حوّل صور الآيفون (HEIC) وصور المواقع (WEBP) وأي صيغة لـ JPG أو PNG أو WEBP.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Image Convert";
  static constexpr const char* ABOUT_EN = "HEIC, WEBP and other pictures to JPG, PNG or WEBP";
  static constexpr const char* KEYWORDS = "convert;heic;webp;jpg;png;format;";
  static constexpr const char* KEYWORDS_AR = "تحويل;صيغ;";
  static constexpr shell::Takes TAKES = shell::Takes::many;
  static constexpr const auto& FORMATS = CONVERT_FORMATS;

  void build(const tk::Widget& parent) override;
  void run();

  std::unique_ptr<ui::FileList> list;
  std::optional<tk::StringVar> fmt;
  std::optional<tk::IntVar> quality;
  tk::Widget fmt_box, quality_box, button, out;
};

}  // namespace kelvaro::tools
