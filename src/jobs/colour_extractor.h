// The colour extractor: the main colours of a logo or photo by median cut,
// from the most used to the least, and the palette saved as a picture of
// colour bars or as a palette file for design programs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/image.h"

namespace kelvaro::tools {

// The extraction reads a copy reduced to fit this square, whatever the
// picture's size, so the shares are shares of that copy.
inline constexpr int EXTRACT_SIDE = 200;
inline constexpr int COLOURS_DEFAULT = 8, COLOURS_LEAST = 3, COLOURS_MOST = 16;
// The bar picture: one bar BAR_WIDTH wide per colour, BAR_HEIGHT high, its
// code written below it on white.
inline constexpr int BAR_WIDTH = 160, BAR_HEIGHT = 170, PICTURE_HEIGHT = 220;

struct PaletteColour {
  cv::Vec3b rgb;  // R, G, B
  double share = 0;  // of the (visible) pixels of the reduced copy, 0 to 1
  bool operator==(const PaletteColour&) const = default;
};

// The palette of median cut: at most n entries, and each pixel's entry in
// indices (CV_32S, the picture's size). Splits the box holding the most
// pixels along its widest channel at the median pixel, until there are n
// boxes or none holds two colours; each entry is its box's mean colour. The
// new half of a split takes the next index. rgb is CV_8UC3. Throws ImageError
// for n below 1 or above 256.
std::vector<cv::Vec3b> median_cut(const cv::Mat& rgb, int n, cv::Mat& indices);

// The colours of image (any mode; converted to RGB) from the most used to the
// least, equal counts with the higher palette index first; entries no pixel
// uses are left out. Of a picture with alpha only the pixels at least half
// opaque count, and the shares are theirs. Throws ImageError for n below 1
// or above 256, and for a picture of which no pixel is that opaque.
std::vector<PaletteColour> extract_colours(const imaging::Image& image, int n);

// "#1A2B3C".
std::string hex_code(cv::Vec3b rgb);
// "black" when R + G + B > 380, else "white".
const char* text_colour(cv::Vec3b rgb);
// The share in whole per cent, halves to the even neighbour.
int share_percent(double share);
// "#FFFFFF    RGB(255, 255, 255)    42%".
std::string swatch_text(const PaletteColour& colour);

// The bar picture: white, BAR_WIDTH × count wide and PICTURE_HEIGHT high;
// bar i fills columns BAR_WIDTH·i to BAR_WIDTH·(i + 1) and rows 0 to
// BAR_HEIGHT, all included (the next bar overdraws the shared column); its
// code in black below it, from (BAR_WIDTH·i + 30, 185).
imaging::Image palette_picture(const std::vector<PaletteColour>& colours);

// The palette as a GIMP palette, as CSS custom properties on :root
// (--colour-1: #1A2B3C; with its share in a comment), and as JSON (an array
// of {"hex", "rgb", "share"}), in display order.
std::string palette_gpl(const std::vector<PaletteColour>& colours, const std::string& name);
std::string palette_css(const std::vector<PaletteColour>& colours);
std::string palette_json(const std::vector<PaletteColour>& colours);

// Writes the palette by the path's extension (any letter case): .gpl, .css
// and .json as above (the GIMP palette named after the file), anything else
// as the bar picture in the format the extension names. Throws ImageError or
// core::WriteError.
void save_palette(const std::vector<PaletteColour>& colours, const std::filesystem::path& path);

}  // namespace kelvaro::tools
