// The page: the controls over the job in jobs/meme.h, with a preview that
// follows every change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "imaging/image.h"
#include "jobs/meme.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"
#include "ui/photo.h"

namespace kelvaro::tools {

class MemeMaker : public shell::Tool {
 public:
  static constexpr const char* ID = "MemeMaker";
  static constexpr const char* NAME = "صانع الميمز بالعربي";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT = "صورة + كلام فوق وتحت بالخط العريض الأبيض بحدود سودا — الميم جاهز للنشر.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Meme Maker";
  static constexpr const char* ABOUT_EN = "Arabic captions above and below a picture, ready to post";
  static constexpr const char* KEYWORDS = "meme;caption;text;arabic;";
  static constexpr const char* KEYWORDS_AR = "ميم;ميمز;كلام;";
  static constexpr shell::Takes TAKES = shell::Takes::one;
  static constexpr int PREVIEW_DELAY_MS = 250;
  static constexpr imaging::Size PREVIEW_BOX{400, 440};

  void build(const tk::Widget& parent) override;

  // The settings as the page holds them now; nothing when the size box does
  // not hold a number. A size with a fraction counts by its integer part.
  std::optional<MemeSettings> settings() const;
  // The finished meme from the fields, on the grey stand-in while no file
  // is named. Throws ImageError for a named file that is not there or is
  // no picture we can open.
  imaging::Image render();
  // Each of these tells the user in a message box when the picture cannot be
  // opened or the meme cannot be written, and then does nothing more; the
  // preview keeps quiet about a path that names no file yet.
  void preview();
  void save();
  void copy();

  std::optional<tk::StringVar> file, top, bottom, size;
  std::optional<tk::BoolVar> band;
  // Under each caption entry, the caption shaped as it will read: an entry on
  // X11 shows Arabic letters unjoined while they are typed.
  tk::Widget top_reads, bottom_reads;
  tk::Widget prev, preview_button, save_button, copy_button;
  ui::Shown photo;

 private:
  // Runs what with the rendered meme, or tells the user why there is none.
  // quiet_repeat: a picture already refused is not announced again (the
  // preview runs on every keystroke).
  bool with_render(bool quiet_repeat, const std::function<void(const imaging::Image&)>& what);

  // The working picture of the chosen file, kept until the file changes, so
  // typing a caption does not decode the photo again on every letter.
  struct Picture {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
    std::uintmax_t bytes = 0;
    imaging::Image image;
  };
  std::optional<Picture> picture_;
  std::string refused_;  // the file last refused in a message box
};

}  // namespace kelvaro::tools
