// Pictures on screen and on the clipboard.
#pragma once

#include <memory>

#include "imaging/geometry.h"
#include "imaging/image.h"
#include "tk/tk.h"

namespace kelvaro::ui {

// A reduced on-screen copy of image, fitted inside box (never enlarged, ratio
// kept, bicubic), as a Tk photo. The caller holds the photo while it is shown.
struct Shown {
  std::unique_ptr<tk::Photo> photo;
  imaging::Size size;
};
Shown photo_of(const imaging::Image& image, imaging::Size box);

// Puts an RGB copy of the picture on the system clipboard (alpha dropped, the
// colours under it kept). Failures are silent: callers go on as if it worked.
void copy_image_to_clipboard(const imaging::Image& image);

}  // namespace kelvaro::ui
