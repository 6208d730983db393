// The page: a screen region (or a picture) with arrows, boxes, highlights and
// notes drawn on it at full resolution, undone step by step, copied for a
// chat or saved. The drawing is jobs/annotate.h; the view ui/edit_view.h.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "imaging/edit_history.h"
#include "imaging/image.h"
#include "jobs/annotate.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/edit_view.h"

namespace kelvaro::tools {

class ScreenshotAnnotate : public shell::Tool {
 public:
  static constexpr const char* ID = "ScreenshotAnnotate";
  static constexpr const char* NAME = "لقطة شاشة بأسهم وكتابة";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  static constexpr const char* ABOUT =
      "خد لقطة لجزء من الشاشة، وارسم عليها أسهم ومربعات وكتابة وتظليل — وانسخها على طول للواتساب أو احفظها. "
      "مفيدة جدًا لما تشرح لحد حاجة.";
  static constexpr const char* NAME_EN = "Kelvaro Screenshot Annotate";
  static constexpr const char* ABOUT_EN = "Capture part of the screen and draw arrows, boxes, highlights and notes on it";
  static constexpr const char* KEYWORDS = "screenshot;annotate;arrow;capture;markup;";
  static constexpr const char* KEYWORDS_AR = "لقطة;شاشة;سهم;تظليل;كتابة;";
  static constexpr shell::Takes TAKES = shell::Takes::one;
  // The tool window is hidden this long before the screen is read, so the
  // window manager has taken it off the screen.
  static constexpr int CAPTURE_DELAY_MS = 350;
  static constexpr const char* ARROW = "سهم";
  static constexpr const char* BOX = "مربع";
  static constexpr const char* HIGHLIGHT = "تظليل";
  static constexpr const char* NOTE = "كتابة";

  void build(const tk::Widget& parent) override;

  void pick();
  // Hides the window, grabs the screen a moment later and opens the selector.
  void capture();
  void open_file();
  // Opens the file as the picture; an unreadable one is refused in a message
  // box and changes nothing.
  void open_path(const std::string& path);
  void set_image(const imaging::Image& image);
  void show();
  void down(const tk::Event& e);
  void drag(const tk::Event& e);
  void up(const tk::Event& e);
  // One annotation, from picture point a to b, redrawn only where it fell.
  void draw(AnnotationKind kind, cv::Point2d a, cv::Point2d b, const std::string& note = "");
  void undo();
  void copy();
  void save();

  std::optional<tk::StringVar> tool;
  std::string color = "#ef4444";
  tk::Widget cbtn, status, capture_button, open_button, copy_button, save_button, undo_button;
  std::optional<ui::EditView> view;
  imaging::EditHistory history;
  // The full-screen selector while it is open.
  tk::Widget selector;

 private:
  void grab_and_select();
  void close_selector();
  tk::Widget window() const;

  std::optional<cv::Point> a_;  // where the current drag started, in the view
  long long tmp_ = 0;           // its rubber band
  std::string source_;          // the file the picture came from; never written over
  // The selector's state: the grabbed screen and its photo, the press point
  // and the rubber band, and grabbed pixels per selector pixel.
  imaging::Image grab_;
  std::unique_ptr<tk::Photo> grab_photo_;
  cv::Point press_;
  long long band_ = 0;
  double scale_ = 1.0;
};

}  // namespace kelvaro::tools
