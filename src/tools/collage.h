// The page: the controls over the job in jobs/collage.h.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/collage.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"
#include "ui/photo.h"

namespace kelvaro::tools {

class Collage : public shell::Tool {
 public:
  static constexpr const char* ID = "Collage";
  static constexpr const char* NAME = "الكولاج";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "كذا صورة في صورة واحدة — قبل وبعد، أو صور منتجات، أو ذكريات.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Collage";
  static constexpr const char* ABOUT_EN = "Several photos in one picture, saved as JPEG or PNG";
  static constexpr const char* KEYWORDS = "collage;grid;montage;photos;";
  static constexpr const char* KEYWORDS_AR = "كولاج;صور;";
  static constexpr shell::Takes TAKES = shell::Takes::many;

  void build(const tk::Widget& parent) override;

  // The settings as the page holds them now. Throws when the gap is not a number.
  CollageSettings settings() const;
  void pick();
  imaging::Image render() const;
  void preview();
  void save();

  std::unique_ptr<ui::FileList> files;
  std::optional<tk::StringVar> layout, size;
  std::optional<tk::IntVar> gap;
  std::string color = "#ffffff";
  tk::Widget cbtn, prev, preview_button, save_button;
  ui::Shown photo;  // the preview being shown
};

}  // namespace kelvaro::tools
