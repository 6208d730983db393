// The background remover: cuts a batch of photos out with the model and
// writes them, transparent or on white or on a picked colour, into one folder
// beside the first photo.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/file_list.h"

namespace kelvaro::tools {

// The background choices, in the order of the page's list.
inline constexpr std::array<const char*, 3> BACKGROUNDS = {"شفافة (PNG)", "بيضا (JPG)",
                                                           "لون تختاره (JPG)"};
inline constexpr const char* NO_BACKGROUND_FOLDER = "بدون خلفية";

struct RemovedBatch {
  int count = 0;
  std::string folder;  // full path
};

// Cuts every photo out, in order, into "بدون خلفية" beside the first one:
// "<name>.png" with its transparency when bg_mode begins with "شفافة",
// "<name>.jpg" on white when it begins with "بيضا", on colour otherwise.
// progress (0 to 100) is told 0 to 30 while the model downloads (the first
// time only), then 30 + 70 × i / n after photo i. An output that would be
// one of the photos takes the next free name (core::Sources). The first
// failure ends the batch; what was written stays. Throws.
RemovedBatch remove_backgrounds(const std::vector<std::string>& files, const std::string& bg_mode,
                                const std::string& colour, const std::function<void(double)>& progress);

class BackgroundRemover : public shell::Tool {
 public:
  static constexpr const char* ID = "BackgroundRemover";
  static constexpr const char* NAME = "إزالة خلفية الصور";
  static constexpr const char* CATEGORY = tools::CATEGORY;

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
