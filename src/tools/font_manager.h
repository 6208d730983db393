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
  static constexpr int REDRAW_DELAY_MS = 400;

  void build(const tk::Widget& parent) override;

  // Lists the installed fonts, or the fonts of a folder the user picks (a
  // cancelled dialog changes nothing), and draws them.
  void installed();
  void from_folder();
  // Rebuilds the rows from paths: at most FONT_ROWS, Arabic fonts only when
  // only_ar is set; the status counts them.
  void render();
  // Installs the listed folder's fonts for the current user; after the
  // installed listing (or none), says to choose a folder first.
  void install();

  std::optional<tk::StringVar> sample;
  std::optional<tk::BoolVar> only_ar;
  tk::Widget status;
  std::unique_ptr<ui::ScrollFrame> sf;
  std::vector<std::filesystem::path> paths;
  std::vector<std::unique_ptr<tk::Photo>> photos;
  bool folder_mode = false;
};

}  // namespace kelvaro::tools
