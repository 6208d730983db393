// Colour profiles: pictures are turned into sRGB as they are opened, so that
// every tool works in sRGB and writes files that need no profile. A phone
// photo in Display P3 read as if it were sRGB looks washed out.
#pragma once

#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "imaging/image.h"

namespace kelvaro::imaging {

// Whether an ICC profile stands for sRGB: an RGB matrix-and-curves profile
// whose colorants and tone curves are sRGB's, or one that names itself sRGB.
// False for a profile Little CMS cannot read.
bool is_srgb_profile(std::string_view icc);

// An RGB profile of the given CIE xy primaries and white point, with one of
// the transfer characteristics of ISO/IEC 23091-2 (1, 6, 14, 15 BT.709; 4
// gamma 2.2; 5 gamma 2.8; 8 linear; 13 sRGB). Empty for a characteristic not
// listed (PQ and HLG are for HDR displays and have no sRGB rendering here).
std::string rgb_profile(const double primaries[6], const double white[2], int transfer);

namespace detail {

// Converts the pixels of an RGB, RGBA, L or LA picture from the profile in
// image.meta.icc to sRGB (perceptual intent) and removes the profile. Alpha
// is kept and grey stays grey. Nothing is done, and nothing is built, when there is no
// profile or it is sRGB; a profile Little CMS cannot read or use for the
// picture's colours is left where it is and the pixels taken as sRGB.
void to_srgb(Image& image);

// CMYK samples (as a JPEG stores them; Adobe's are inverted) through a CMYK
// profile to sRGB. Empty when the profile is not a usable CMYK profile.
cv::Mat cmyk_to_srgb(const cv::Mat& cmyk, bool inverted, const std::string& icc);

}  // namespace detail

}  // namespace kelvaro::imaging
