// The page: the controls over the job in jobs/bg_remover.h.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/bg_remover.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"

namespace kelvaro::tools {

class BackgroundRemover : public shell::Tool {
 public:
  static constexpr const char* ID = "BackgroundRemover";
  static constexpr const char* NAME = "إزالة خلفية الصور";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "بيشيل خلفية صور المنتجات أو الأشخاص بالذكاء الاصطناعي، وتختار تخليها شفافة أو بيضا أو أي "
      "لون. أول مرة بس بيحمّل الموديل (43 ميجا) وبعد كده بيشتغل من غير نت.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Background Remover";
  static constexpr const char* ABOUT_EN = "Cuts photos out: a transparent PNG, or a JPEG on white or a colour";
  static constexpr const char* KEYWORDS = "background;remove;cutout;transparent;";
  static constexpr const char* KEYWORDS_AR = "خلفية;شفافة;";
  static constexpr shell::Takes TAKES = shell::Takes::many;

  void build(const tk::Widget& parent) override;
  void pick();
  void run();

  std::unique_ptr<ui::FileList> list;
  std::optional<tk::StringVar> bg;
  std::string color = "#ffffff";
  tk::Widget bg_box, color_btn, btn, prog, out;
  // Written by the worker, read by the page; shared so a late worker never
  // writes into a page that is gone.
  std::shared_ptr<std::atomic<double>> progress = std::make_shared<std::atomic<double>>(0.0);
};

}  // namespace kelvaro::tools
