// Passport and ID-card photos: the person is cut out of an ordinary photo,
// the head is found in the cut-out's mask, a crop of fixed proportions around
// it is flattened on a background colour and scaled to an exact printed size
// at 300 DPI. Saved as one photo or as a print sheet of as many copies as fit.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "imaging/geometry.h"
#include "imaging/image.h"

namespace kelvaro::tools {

// Every size here is in millimetres and printed at this resolution.
inline constexpr int PASSPORT_DPI = 300;

struct PassportSize {
  const char* label;
  double width_mm, height_mm;
};
inline constexpr std::array<PassportSize, 5> PASSPORT_SIZES = {{
    {"4×6 سم (كارنيه مصري)", 40, 60},
    {"3×4 سم", 30, 40},
    {"3.5×4.5 سم (فيزا/باسبور)", 35, 45},
    {"5×5 سم (فيزا أمريكا)", 51, 51},  // the US visa photo is 2 inches, not 5 cm
    {"4×4 سم", 40, 40},
}};

// The print papers. Which one a text means goes by how it begins: photo
// paper for PHOTO_PAPER_PREFIX, A4 for anything else.
inline constexpr std::array<PassportSize, 2> PASSPORT_PAPERS = {{
    {"ورق صور 10×15 سم", 102, 152},
    {"ورقة A4", 210, 297},
}};
inline constexpr std::string_view PHOTO_PAPER_PREFIX = "ورق صور";

// Millimetres to pixels at 300 DPI, rounded to the nearest pixel.
int passport_pixels(double mm);

// The pixel size of a photo size label. Throws ImageError for a label that
// is not in the table.
imaging::Size passport_size(std::string_view label);

// The pixel size of a paper text (photo paper or A4, by its beginning).
imaging::Size paper_size(std::string_view text);

// Where the head is in a cut-out, in its pixels: the centre column, the
// crown's row and the head's width. The centre and width may be fractional.
struct Head {
  double cx = 0, top = 0, width = 0;
  bool operator==(const Head&) const = default;
};

// Finds the head in the mask of an RGBA cut-out (alpha above 128). The crown
// is the mask's first row; rows below it are scanned, at most half the
// height, until the mask narrows to a neck or widens to shoulders. The head
// is as wide as the widest row before that, and centred on the median centre
// of the rows nearly that wide. An empty mask gives (w/2, 0, w/3).
Head guess_head(const imaging::Image& cut);

// The part of the cut-out that becomes the photo. The window (x0, y0,
// width, height) is in cut-out pixels and may reach beyond the picture. It is
// drawn on a canvas of the window's size, both sides truncated, with the
// cut-out pasted at (paste_x, paste_y), each -x0 and -y0 truncated toward zero.
struct PassportCrop {
  double x0 = 0, y0 = 0, width = 0, height = 0;
  int canvas_width = 0, canvas_height = 0;
  int paste_x = 0, paste_y = 0;
};

// The crop for a head and an output size. At zoom 1 the head (1.35 times as
// tall as wide) fills 62% of the height and the crown sits a tenth of the
// height below the top; a larger zoom gives a smaller window. dx and dy move
// the window by that share of its width and height.
PassportCrop passport_crop(const Head& head, imaging::Size target, double zoom, double dx,
                           double dy);

// The finished photo: RGB of the target size, the cut-out flattened on the
// background colour ("#rrggbb") inside the crop window, background wherever
// the window reaches beyond the picture, scaled with Lanczos. Only the part
// of the cut-out under the window is composited. Throws ImageError for a
// colour it cannot read.
imaging::Image render_passport(const imaging::Image& cut, const Head& head, imaging::Size target,
                               double zoom, double dx, double dy, const std::string& bg_colour);

// A white page of the paper's size holding copies of the photo in a centred
// grid, 24 pixels apart, each outlined one pixel outside in light grey for
// cutting. (ox, oy) is the first copy's top-left corner.
inline constexpr int SHEET_GAP = 24;
inline constexpr const char* SHEET_OUTLINE = "#d1d5db";
struct PrintSheet {
  imaging::Image image;
  int columns = 0, rows = 0, ox = 0, oy = 0;
};
PrintSheet print_sheet(const imaging::Image& photo, imaging::Size paper);

// The cut-out of a photo file, as the page loads it: upright, RGB (RGBA when
// it has alpha: what is clear stays clear), reduced
// to fit within 1600 x 1600 (never enlarged), then cut out by the model.
// Throws what opening the photo or the model throws.
imaging::Image passport_cut_out(const std::filesystem::path& path);

// Writes a photo or sheet for printing: a .jpg or .jpeg name (any letter
// case) gets JPEG quality 95 recording 300 x 300 DPI; another extension
// gets that format without a recorded resolution. Throws ImageError.
void save_for_print(const imaging::Image& image, const std::filesystem::path& path);
// The bytes save_for_print writes to path.
std::string print_bytes(const imaging::Image& image, const std::filesystem::path& path);

}  // namespace kelvaro::tools
