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
