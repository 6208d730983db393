// Blurring areas: boxes of a picture hidden by a Gaussian blur, by flat
// blocks or by black, each box changed on its own and nothing outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "imaging/image.h"

namespace kelvaro::tools {

enum class Hiding { blur, pixelate, black };

// The ways of hiding as the page offers them, in this order.
inline constexpr const char* HIDING_BLUR = "تغبيش";
inline constexpr const char* HIDING_PIXELATE = "مربعات (بكسلة)";
inline constexpr const char* HIDING_BLACK = "مستطيل أسود";

// The page's entry as a way of hiding: "تغبيش" exactly is the blur, an entry
// whose first word is "مربعات" the blocks, anything else black.
Hiding hiding_of(std::string_view entry);

// Boxes narrower or lower than this, in picture pixels, are no box.
inline constexpr int SMALLEST_BOX = 4;

// Both depend on the box's width alone: the blur's standard deviation,
// max(6, width / 8), and the nominal block side, max(4, width / 10).
int blur_radius(int box_width);
int block_size(int box_width);

// The box between two picture points (in any order, fractions allowed):
// each coordinate limited to the picture and cut to a whole pixel. Nothing
// when it comes out under SMALLEST_BOX either way, as it does for a box
// lying wholly outside the picture.
std::optional<cv::Rect> box_between(cv::Point2d a, cv::Point2d b, cv::Size picture);

// Hides one box of the picture in place; the box is clipped to the picture
// first. Blur: imaging::gaussian_blur's, within a few levels (a wide one is
// worked out at a reduced size). Blocks: the box reduced to (width / s,
// height / s), at least 1 x 1, bicubic, and enlarged back by nearest
// neighbour, so that each reduced pixel becomes one flat block. The blur and
// the blocks see only the box: what lies beyond its edges counts as copies
// of its edge pixels.
void hide_box(imaging::Image& picture, cv::Rect box, Hiding how);

// "<photo name> - متموهة.jpg": the name the save dialog suggests, and the
// file the command line writes beside the photo.
std::string blurred_name(const std::filesystem::path& photo);

}  // namespace kelvaro::tools
