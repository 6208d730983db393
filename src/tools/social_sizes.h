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
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "اختار صورك والمقاسات اللي عايزها، وهتطلع جاهزة لكل منصة من غير ما حاجة تتمط أو تتقطع غلط.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Social Sizes";
  static constexpr const char* ABOUT_EN = "Ready-sized copies of photos for social-media formats";
  static constexpr const char* KEYWORDS = "social;instagram;story;resize;";
  static constexpr const char* KEYWORDS_AR = "سوشيال;مقاسات;";
  static constexpr shell::Takes TAKES = shell::Takes::many;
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
