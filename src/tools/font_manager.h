// The page: one sample row per font, installed or from a chosen folder, in
// a scrolling panel; and installing a chosen folder's fonts for the user.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "jobs/font_manager.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/scroll_frame.h"

namespace kelvaro::tools {

class FontManager : public shell::Tool {
 public:
  static constexpr const char* ID = "FontManager";
  static constexpr const char* NAME = "مدير الخطوط";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "للمصممين وصناع المحتوى: شوف شكل كلامك بكل الخطوط مرة واحدة، وسطّب فولدر خطوط كامل بضغطة "
      "(من غير صلاحيات مسؤول).";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Font Manager";
  static constexpr const char* ABOUT_EN = "See a sample in every font at once and install a folder of fonts";
  static constexpr const char* KEYWORDS = "font;fonts;install;typeface;arabic;";
  static constexpr const char* KEYWORDS_AR = "خط;خطوط;تسطيب;";
  static constexpr shell::Takes TAKES = shell::Takes::nothing;
  static constexpr int REDRAW_DELAY_MS = 400;

  void build(const tk::Widget& parent) override;

  // Lists the installed fonts, or the fonts of a folder the user picks (a
  // cancelled dialog changes nothing), and draws them from the top.
  void installed();
  void from_folder();
  // Rebuilds the rows from paths: at most FONT_ROWS, Arabic fonts only when
  // only_ar is set; the status counts them. Each row names its font in
  // full, on as many lines as the room beside the sample needs.
  void render();
  // Installs the listed folder's fonts for the current user and names the
  // files that are no fonts; after the installed listing (or none), says to
  // choose a folder first.
  void install();

  std::optional<tk::StringVar> sample;
  std::optional<tk::BoolVar> only_ar;
  tk::Widget status;
  std::unique_ptr<ui::ScrollFrame> sf;
  std::vector<std::filesystem::path> paths;
  std::vector<std::filesystem::path> arabic_paths;  // of the installed fonts, those that can be Arabic
  std::vector<std::unique_ptr<tk::Photo>> photos;
  bool folder_mode = false;
};

}  // namespace kelvaro::tools
