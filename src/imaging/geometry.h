// Sizes and regions for fitting pictures into boxes and tiles.
#pragma once

#include "imaging/resample.h"

namespace kelvaro::imaging {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The size of a picture reduced to fit inside the box with its aspect ratio
// kept, never enlarged. The reduced side is whichever of floor and ceiling
// keeps the ratio closer (floor on a tie), at least 1.
Size fit_within(Size picture, Size box);

// The centred region of a picture that, scaled, exactly covers a tile of the
// given size: full height and tile-ratio width for a relatively wider
// picture, full width otherwise. Edges may fall between pixels.
Box cover_crop(Size picture, Size tile);

}  // namespace kelvaro::imaging
