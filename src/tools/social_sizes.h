// The page: the controls over the job in jobs/social_sizes.h.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/social_sizes.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"

namespace kelvaro::tools {

class SocialSizes : public shell::Tool {
 public:
  static constexpr const char* ID = "SocialSizes";
  static constexpr const char* NAME = "مقاسات السوشيال بضغطة";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  static constexpr const auto& PRESETS = SOCIAL_PRESETS;
  static constexpr const auto& MODES = SOCIAL_MODES;

  // social_fit, under the page's name.
  static imaging::Image fit(const imaging::Image& image, imaging::Size size, const std::string& mode) {
    return social_fit(image, size, mode);
  }

  void build(const tk::Widget& parent) override;
  // The button: the batch on a worker, its report in the result box.
  void run();

  std::unique_ptr<ui::FileList> list;
  std::vector<std::pair<std::string, tk::BoolVar>> checks;  // preset label -> ticked, in order
  std::optional<tk::StringVar> mode;                        // the chosen mode's label
  tk::Widget mode_box, button, out;
};

}  // namespace kelvaro::tools
