// Gaussian blur whose cost per pixel does not grow with its size.
#pragma once

#include "imaging/image.h"

namespace kelvaro::imaging {

// How many box filters stand in for one Gaussian. With three the kernel is
// within 6% of the Gaussian's peak, and a sharp black-to-white edge comes out
// within 2.5 levels of a true Gaussian blur; each more costs a pass.
inline constexpr int GAUSSIAN_BOX_PASSES = 3;

// A blur of standard deviation sigma pixels, as mature image libraries
// approximate it: GAUSSIAN_BOX_PASSES successive box filters along rows, then
// along columns, each a box of whole pixels with a fractional weight at both
// ends (an "extended box") so that together their variance is exactly sigma².
// Running sums make every pass cost the same whatever sigma is. Each pass
// takes what lies beyond the edges to be copies of the edge pixels, as
// Pillow's blur does. Every channel (alpha too) is blurred on its own and
// rounded to the nearest level. sigma <= 0 gives a copy; sigma above 10 000
// counts as 10 000. The result is a new picture of the same size and mode;
// the source is left alone.
Image gaussian_blur(const Image& image, double sigma);

}  // namespace kelvaro::imaging
