// The meme maker: Arabic captions above and below a picture, either white
// with a black outline over the picture or black on white bands added above
// and below it, at a working size of at most 1400 pixels a side.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace kelvaro::tools {

inline constexpr const char* MEME_TOP = "لما تقول هنام بدري";
inline constexpr const char* MEME_BOTTOM = "والساعة بقت 4 الفجر";
inline constexpr int MEME_WORKING_SIZE = 1400;  // the picture fits in this square
inline constexpr const char* MEME_PLACEHOLDER = "#64748b";
inline constexpr int MEME_PLACEHOLDER_SIZE = 1080;
// The size's range (percent of the working width): the page's spin box
// steps within it, and the command line refuses a size outside it.
inline constexpr int MEME_SMALLEST_SIZE = 4, MEME_LARGEST_SIZE = 16;
// No caption font is larger than this, however large a size is typed.
inline constexpr int MEME_LARGEST_FONT = 10 * MEME_WORKING_SIZE;

struct MemeSettings {
  std::string top = MEME_TOP, bottom = MEME_BOTTOM;
  int size = 9;       // font size in percent of the working width
  bool band = false;  // white bands instead of text over the picture
};

// The picture a meme is drawn on: the photo upright as RGB (laid on white)
// reduced to fit 1400 x 1400 (bicubic, never enlarged). Throws ImageError
// for a file that is missing or no picture we can open.
imaging::Image meme_picture(const std::filesystem::path& path);

// What the page draws on while no existing file is chosen: 1080 x 1080 of
// the placeholder grey.
imaging::Image meme_placeholder();

// The caption font's size for a working width: size percent of it, at
// least 18 pixels and at most MEME_LARGEST_FONT.
int meme_font_size(int width, int size_percent);

// The finished meme from a working picture (meme_picture's result). The
// outline look draws on the picture itself when it is handed over, and on
// a copy otherwise.
imaging::Image render_meme(const imaging::Image& picture, const MemeSettings& settings);
imaging::Image render_meme(imaging::Image&& picture, const MemeSettings& settings);

// render_meme(meme_picture(path), settings), sooner: in the outline look the
// captions lie over the picture alone, so they are drawn on a clear layer
// of the picture's size (known from the file's header) on a thread of their
// own while the picture decodes, then laid over it. Within a level of
// drawing on the picture itself. A picture whose header does not give its
// working size (an EXIF turn, no header size) is drawn on directly.
imaging::Image meme_of_file(const std::filesystem::path& path, const MemeSettings& settings);

// "<photo name> - ميم.jpg" (or .png) beside the photo: where the command
// line writes the meme of a photo.
std::filesystem::path meme_output(const std::filesystem::path& photo, const std::string& extension);

}  // namespace kelvaro::tools
