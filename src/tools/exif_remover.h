// The page: the controls over the job in jobs/exif_remover.h.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/exif_remover.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"
#include "ui/table.h"

namespace kelvaro::tools {

class ExifRemover : public shell::Tool {
 public:
  static constexpr const char* ID = "ExifRemover";
  static constexpr const char* NAME = "مسح بيانات الصورة";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "صور الموبايل جواها مكانك بالظبط (GPS) ونوع موبايلك ووقت التصوير. شوف اللي جواها وامسحه "
      "قبل ما تنشر أو تبعت الصورة لحد مش عارفه.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Metadata Remover";
  static constexpr const char* ABOUT_EN = "Shows the location, device and date a photo carries, and writes clean copies";
  static constexpr const char* KEYWORDS = "exif;metadata;gps;privacy;location;";
  static constexpr const char* KEYWORDS_AR = "بيانات;موقع;";
  static constexpr shell::Takes TAKES = shell::Takes::many;

  // photo_info, under the page's name.
  static PhotoInfo info(const std::string& path) { return photo_info(path); }

  void build(const tk::Widget& parent) override;
  void inspect();
  // Errors other than an empty list are left to the callback boundary.
  void clean();

  std::unique_ptr<ui::FileList> files;
  // "من غير ما أغيّر الجودة": JPEG and PNG copies keep the source's own
  // compressed picture instead of being encoded again.
  std::optional<tk::BoolVar> keep_quality;
  ui::Table tv;
  tk::Widget status;
  tk::Widget inspect_button, clean_button, keep_quality_check;
};

}  // namespace kelvaro::tools
