// The collage maker: several photos in one picture, on a grid with gaps and a
// background colour, previewed on the page and saved as JPEG or PNG.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace kelvaro::tools {

struct CollageLayout {
  const char* label;
  int columns, rows;
};
inline constexpr std::array<CollageLayout, 6> COLLAGE_LAYOUTS = {{
    {"2 جنب بعض", 2, 1},
    {"2 فوق بعض", 1, 2},
    {"3 جنب بعض", 3, 1},
    {"4 (2×2)", 2, 2},
    {"6 (3×2)", 3, 2},
    {"9 (3×3)", 3, 3},
}};

struct CollageSize {
  const char* label;
  int width, height;
};
inline constexpr std::array<CollageSize, 3> COLLAGE_SIZES = {{
    {"مربع 1080", 1080, 1080},
    {"ستوري 1080×1920", 1080, 1920},
    {"عرضي 1920×1080", 1920, 1080},
}};

struct CollageSettings {
  int width = 1080, height = 1080;
  int columns = 2, rows = 2;
  int gap = 12;
  std::string colour = "#ffffff";
};

// The entries of the page's lists by their labels. Throw ImageError for a
// label that is not in the list.
const CollageLayout& layout_named(const std::string& label);
const CollageSize& size_named(const std::string& label);

// One tile of the grid: its top-left corner and size in pixels.
struct CollageCell {
  int x, y, width, height;
  bool operator==(const CollageCell&) const = default;
};

// The cells in index order (left to right, then top to bottom). Each size and
// position is truncated on its own, so an outer margin may be a pixel wider
// than the gap. Throws ImageError when a cell would be under one pixel.
std::vector<CollageCell> collage_cells(const CollageSettings& settings);

// The collage as an RGB picture of the settings' size: the first
// columns x rows photos, each upright, cover-cropped to its cell and pasted
// over the background; cells without a photo stay background. Tiles that a
// negative gap pushes past the edges are cut off. Throws ImageError.
imaging::Image render_collage(const std::vector<std::string>& paths,
                              const CollageSettings& settings);

}  // namespace kelvaro::tools
