// The page: the controls over the job in jobs/upscaler.h, and the
// before/after comparison window.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "jobs/upscaler.h"
#include "model/upscale_model.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"

namespace kelvaro::tools {

class Upscaler : public shell::Tool {
 public:
  static constexpr const char* ID = "Upscaler";
  static constexpr const char* NAME = "تكبير الصور وتوضيحها";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "صورة صغيرة أو مش واضحة؟ الأداة تكبّرها ×2 أو ×4 وتشيل التشويش وتزوّد الحدّة والتفاصيل — للطباعة أو "
      "البوستات أو صور المنتجات.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Upscaler";
  static constexpr const char* ABOUT_EN = "Enlarge photos two to four times, with less noise and more detail";
  static constexpr const char* KEYWORDS = "upscale;enlarge;resize;sharpen;denoise;";
  static constexpr const char* KEYWORDS_AR = "تكبير;توضيح;";
  static constexpr shell::Takes TAKES = shell::Takes::many;
  static constexpr const char* AI_MODEL = model::UPSCALE_MODEL_NAME;

  void build(const tk::Widget& parent) override;
  // The enlarge button: the chosen photos on a background task. A second
  // press during a batch starts a second batch beside it.
  void run();
  // The comparison button: the first chosen photo before and after, reduced
  // to fit 300 × 300, in a window of its own. Runs on this thread.
  void compare();
  // The settings as the page shows them now.
  UpscaleSettings settings() const;

  std::unique_ptr<ui::FileList> files;
  std::optional<tk::StringVar> scale, denoise;
  std::optional<tk::DoubleVar> sharp;
  tk::Widget prog, status, run_button, compare_button, slider;
  // The model found when the page was built; its session is made on the
  // first run and shared by every batch and comparison of this page.
  std::optional<std::filesystem::path> ai;
  std::shared_ptr<const model::UpscaleModel> model;
  // Each open comparison window's picture, by the window's path.
  // Shared with the windows' destroy handlers, which may run after the page.
  std::shared_ptr<std::map<std::string, std::unique_ptr<tk::Photo>>> cmp =
      std::make_shared<std::map<std::string, std::unique_ptr<tk::Photo>>>();

 private:
  // What the worker reads: the UI thread writes the settings here whenever
  // they change, so a batch takes each photo's settings without touching Tk.
  struct Live {
    std::atomic<int> scale{2}, denoise{5}, sharp{SHARP_DEFAULT};
  };
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

}  // namespace kelvaro::tools
