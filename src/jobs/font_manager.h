// The font manager's work: font files of a folder, one sample picture per
// font, and installing a folder's fonts for the current user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace kelvaro::tools {

inline constexpr const char* FONT_SAMPLE = "خصم 50% على كل المنتجات";
inline constexpr const char* FONT_SAMPLE_WHEN_EMPTY = "تجربة";
inline constexpr int FONT_ROWS = 150;  // the most samples one listing shows
inline constexpr int FONT_SAMPLE_WIDTH = 760, FONT_SAMPLE_HEIGHT = 62, FONT_SAMPLE_SIZE = 34;

// The .ttf and .otf files (any letter case) in folder and all its
// subfolders, sorted by plain character-code order of the whole path.
std::vector<std::filesystem::path> font_files_in(const std::filesystem::path& folder);

// The installed font files a listing goes through, in order: with
// only_arabic just those that can pass the Arabic test, which font_sample
// still makes on each.
std::vector<std::filesystem::path> installed_fonts_to_list(bool only_arabic);

struct FontSample {
  std::filesystem::path path;
  std::string name;       // the font's family and style names
  imaging::Image picture;  // the text in the font, right-aligned on white
};

// The sample of one font: text (FONT_SAMPLE_WHEN_EMPTY when blank) drawn in
// exactly that font at 34 pixels, its right end at x = 745, centred on
// y = 31, in #111827 on white 760 x 62. Nothing when the file does not open
// as a font, or when only_arabic and the font lacks Arabic letters.
std::optional<FontSample> font_sample(const std::filesystem::path& path, const std::string& text, bool only_arabic);

struct FontInstall {
  int installed = 0;
  std::vector<std::string> refused;  // names of the files that are no fonts, in order
};

// Installs the fonts for the current user into folder (made when missing;
// throws std::filesystem::filesystem_error when it cannot be): each file is
// first opened with FreeType, and one that is no font is refused and not
// copied; the others are copied there under their own names unless a file
// of that name is there already (which is then used in its place), then
// registered with the system by their family and style names. A font that
// cannot be copied or registered is skipped. Tells the system once at the
// end, even when none was installed.
FontInstall install_fonts(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& folder);

}  // namespace kelvaro::tools
