// The page: the controls over the job in jobs/colour_extractor.h. Everything
// runs on the UI thread: the extraction reads at most 200 × 200 pixels.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "imaging/image.h"
#include "jobs/colour_extractor.h"
#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"

namespace kelvaro::tools {

class ColorExtractor : public shell::Tool {
 public:
  static constexpr const char* ID = "ColorExtractor";
  static constexpr const char* NAME = "مستخرج الألوان";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  // What the page says under its name, and the desktop menu's tooltip.
  static constexpr const char* ABOUT =
      "افتح لوجو أو صورة، وهيطلعلك أهم الألوان اللي فيها بالكود بتاعها. دوس على أي لون ينسخه.";
  // The menu entry in other languages, and the words it is found by.
  static constexpr const char* NAME_EN = "Kelvaro Colour Extractor";
  static constexpr const char* ABOUT_EN = "The main colours of a picture with their codes, as a palette";
  static constexpr const char* KEYWORDS = "colour;color;palette;hex;";
  static constexpr const char* KEYWORDS_AR = "ألوان;لون;باليتة;";
  static constexpr shell::Takes TAKES = shell::Takes::one;

  void build(const tk::Widget& parent) override;
  // Asks for a picture and extracts its colours. A file that cannot be opened
  // is said in the status line; the page keeps its picture and colours.
  void open();
  // The same for a picture already chosen: dropped, pasted or given on the
  // command line.
  void open_path(const std::string& path);
  // The colours of img for the count asked, as swatches. Nothing without a
  // picture; a count that is no number escapes to the callback boundary.
  void extract();
  // Asks for a path and writes the palette: the bar picture, or a palette
  // file (.gpl, .css, .json) by the type chosen. Nothing without colours.
  void save();

  std::optional<tk::IntVar> n;
  tk::Widget preview, swatches, status, spin, open_button, save_button;
  std::optional<imaging::Image> img;
  std::vector<PaletteColour> colors;

 private:
  std::unique_ptr<tk::Photo> shown_;
};

}  // namespace kelvaro::tools
