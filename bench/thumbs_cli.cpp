// On-screen copies of photos, as every image tool makes them for its list:
// each photo opened only as large as a 420 x 420 box needs (a JPEG is decoded
// at 1/2, 1/4 or 1/8 scale in the decoder), then fitted inside the box with
// bicubic resampling. Each copy is written as OUTDIR/<name>.jpg, quality 75,
// the same as vipsthumbnail's default output, so the two do the same work.
//
//   kelvaro-bench-thumbs OUTDIR PHOTO...
//
// Prints nothing but errors.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "imaging/image.h"
#include "imaging/resample.h"

using namespace kelvaro;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kelvaro-bench-thumbs OUTDIR PHOTO...\n");
    return 2;
  }
  const std::filesystem::path outdir = argv[1];
  const imaging::Size box{420, 420};
  try {
    for (int i = 2; i < argc; ++i) {
      const std::filesystem::path path = argv[i];
      imaging::OpenOptions options;
      options.reduce = imaging::OpenOptions::Reduce::fit;
      options.box_width = box.width;
      options.box_height = box.height;
      imaging::Image image = imaging::open_image_reduced(path, options).image;
      imaging::Size size = imaging::fit_within({image.width(), image.height()}, box);
      if (size.width != image.width() || size.height != image.height())
        image = imaging::resize(image, size.width, size.height, imaging::Filter::bicubic);
      imaging::save_image(image, outdir / (path.stem().string() + ".jpg"), 75);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvaro-bench-thumbs: %s\n", e.what());
    return 1;
  }
  return 0;
}
