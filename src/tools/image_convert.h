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
  static constexpr const auto& FORMATS = CONVERT_FORMATS;

  void build(const tk::Widget& parent) override;
  void run();

  std::unique_ptr<ui::FileList> list;
  std::optional<tk::StringVar> fmt;
  std::optional<tk::IntVar> quality;
  tk::Widget fmt_box, quality_box, button, out;
};

}  // namespace kelvaro::tools
