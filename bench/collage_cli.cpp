// The collage page's "preview" then "save", without a window: renders the
// 1080 x 1080 "9 (3x3)" collage with a 12-pixel white gap, reduces it to fit
// 420 x 420 as the on-screen copy is made, renders it again from the photo
// files and writes it as a JPEG of quality 95.
//
//   kelvaro-bench-collage [--save-only] OUTPUT PHOTO...
//
// --save-only leaves the preview out. Prints nothing but errors.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "tools/collage.h"

using namespace kelvaro;

namespace {

// What the preview label is given: the reduced copy, bicubic, never enlarged.
imaging::Image preview_copy(const imaging::Image& image, imaging::Size box) {
  imaging::Size size = imaging::fit_within({image.width(), image.height()}, box);
  if (size.width == image.width() && size.height == image.height()) return image;
  return imaging::resize(image, size.width, size.height, imaging::Filter::bicubic);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool save_only = !args.empty() && args.front() == "--save-only";
  if (save_only) args.erase(args.begin());
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kelvaro-bench-collage [--save-only] OUTPUT PHOTO...\n");
    return 2;
  }
  const std::string out = args.front();
  const std::vector<std::string> paths(args.begin() + 1, args.end());
  const tools::CollageSettings settings{1080, 1080, 3, 3, 12, "#ffffff"};
  try {
    if (!save_only) {
      imaging::Image shown = preview_copy(tools::render_collage(paths, settings), {420, 420});
      if (shown.width() != 420 || shown.height() != 420) {
        std::fprintf(stderr, "preview came out %dx%d\n", shown.width(), shown.height());
        return 1;
      }
    }
    imaging::save_image(tools::render_collage(paths, settings), out, 95);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvaro-bench-collage: %s\n", e.what());
    return 1;
  }
  return 0;
}
