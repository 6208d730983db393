// The page: a picture in the editing view, where every box dragged over it is
// hidden at once in the full-resolution picture (jobs/blur_areas.h), with
// undo and saving under a new name.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "imaging/edit_history.h"
#include "jobs/blur_areas.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/edit_view.h"

namespace kelvaro::tools {

class BlurAreas : public shell::Tool {
 public:
  static constexpr const char* ID = "BlurAreas";
  static constexpr const char* NAME = "تمويه الوشوش واللوحات";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "قبل ما تنشر صورة فيها ناس أو أرقام عربيات أو بيانات: اسحب بالماوس مربع على أي حتة عايز "
      "تخبيها، وهتتموّه. (Ctrl+Z يرجّع آخر واحد)";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Blur Areas";
  static constexpr const char* ABOUT_EN = "Blur, pixelate or black out faces, number plates and details in a photo";
  static constexpr const char* KEYWORDS = "blur;pixelate;redact;privacy;face;plate;";
  static constexpr const char* KEYWORDS_AR = "تمويه;تغبيش;بكسلة;وشوش;";
  static constexpr shell::Takes TAKES = shell::Takes::one;

  void build(const tk::Widget& parent) override;

  // The open dialog, then open_picture with the path chosen.
  void choose();
  // Makes the file the picture being edited (upright, RGB, alpha dropped),
  // with an empty history, and shows it. A file that cannot be opened is
  // said in a message box; the picture and the history stay as they were.
  bool open_picture(const std::string& path);
  // The mouse: a press starts a rubber band, motion stretches it, the
  // release hides the box under it (a box under 4 picture pixels either way
  // is dropped). Nothing happens without a picture.
  void down(const tk::Event& e);
  void drag(const tk::Event& e);
  void up(const tk::Event& e);
  // Takes back the last box, if any.
  void undo();
  // The save dialog, then the picture written in the format its name says
  // (".jpg" added to a name without one), and shown in its folder. A failed
  // write is said in a message box and changes nothing.
  void save();

  std::optional<tk::StringVar> file, kind;
  std::optional<ui::EditView> view;  // the canvas and the picture
  imaging::EditHistory history;
  tk::Widget choose_button, kind_box, save_button, undo_button;

 private:
  std::optional<cv::Point2d> start_;  // the press, in canvas points
  long long rect_ = 0;                // the rubber band
};

}  // namespace kelvaro::tools
