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
