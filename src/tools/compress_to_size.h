// The page: the controls over the job in jobs/compress_to_size.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/compress_to_size.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"

namespace kelvaro::tools {

class CompressToSize : public shell::Tool {
 public:
  static constexpr const char* ID = "CompressToSize";
  static constexpr const char* NAME = "ضغط الصورة لحجم معيّن";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "موقع التقديم بيقولك «الصورة لازم تكون أقل من 200 كيلو»؟ اكتب الحجم والأداة تضغط الصورة "
      "لأقل منه بأحسن جودة ممكنة.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Compress to Size";
  static constexpr const char* ABOUT_EN = "A JPEG under a size in kilobytes at the best quality that fits";
  static constexpr const char* KEYWORDS = "compress;size;kilobytes;jpeg;";
  static constexpr const char* KEYWORDS_AR = "ضغط;حجم;";
  static constexpr shell::Takes TAKES = shell::Takes::many;

  void build(const tk::Widget& parent) override;
  // The button: every chosen photo, in list order, on this thread. A photo
  // that fails ends the run there (the error goes to the callback boundary);
  // what was written stays, and the status is left as it was.
  void run();

  std::unique_ptr<ui::FileList> files;
  std::optional<tk::StringVar> kb, maxw;
  tk::Widget status, button;
};

}  // namespace kelvaro::tools
