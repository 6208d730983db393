// The page: the controls over the job in jobs/passport_photo.h.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/passport_photo.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/photo.h"

namespace kelvaro::tools {

class PassportPhoto : public shell::Tool {
 public:
  static constexpr const char* ID = "PassportPhoto";
  static constexpr const char* NAME = "صور الباسبور والكارنيه";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "صورة عادية من الموبايل ← صورة باسبور أو كارنيه بخلفية بيضا ومقاس مظبوط، وورقة "
      "طباعة فيها كذا صورة (وفّر فلوس الاستوديو).";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Passport Photo";
  static constexpr const char* ABOUT_EN = "Passport and ID photos at an exact printed size, one photo or a print sheet";
  static constexpr const char* KEYWORDS = "passport;id;photo;print;";
  static constexpr const char* KEYWORDS_AR = "باسبور;كارنيه;";
  static constexpr shell::Takes TAKES = shell::Takes::one;
  static constexpr int DPI = PASSPORT_DPI;
  static constexpr const auto& SIZES = PASSPORT_SIZES;
  static constexpr const auto& PAPERS = PASSPORT_PAPERS;

  void build(const tk::Widget& parent) override;

  void pick_bg();
  // Starts cutting out the photo named in file, when something is there.
  void load();
  void guess();
  // The finished photo. Needs cut and head.
  imaging::Image render() const;
  void preview();
  void save(bool sheet);

  std::optional<tk::StringVar> file, size;
  std::string bg = "#ffffff";
  tk::Widget bg_btn;
  std::optional<tk::DoubleVar> zoom, dx, dy;
  std::optional<tk::StringVar> sheet;
  tk::Widget status, prev;
  std::optional<imaging::Image> cut;
  std::optional<Head> head;
  ui::Shown photo;  // the preview being shown

  // The sliders and the two save buttons, in page order.
  tk::Widget zoom_scale, dy_scale, dx_scale;
  tk::Widget save_one_button, save_sheet_button;
};

}  // namespace kelvaro::tools
