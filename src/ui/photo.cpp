/*
 * Prepares pictures for Tk and for the system clipboard. photo_of scales a copy, brings it to a
 * channel layout Tk accepts and wraps its pixels in a photo, while copy_image_to_clipboard encodes
 * in whichever format the platform asks for.
 */
#include "ui/photo.h"

#include "imaging/encode.h"
#include "imaging/resample.h"
#include "platform/platform.h"

namespace kelvaro::ui {

Shown photo_of(const imaging::Image& image, imaging::Size box) {
  imaging::Size size = imaging::fit_within({image.width(), image.height()}, box);
  imaging::Image shown = image;
  // A picture that already fits comes back from fit_within at its own size and skips the
  // resampling.
  if (size.width != image.width() || size.height != image.height())
    shown = imaging::resize(image, size.width, size.height, imaging::Filter::bicubic);
  // Tk photos take grey and grey-alpha only through an expansion.
  if (shown.mode == imaging::Mode::L) shown = imaging::convert(shown, imaging::Mode::RGB);
  if (shown.mode == imaging::Mode::LA) shown = imaging::convert(shown, imaging::Mode::RGBA);
  // Rows may be padded, so the step in bytes goes along with the width.
  const cv::Mat& px = shown.pixels;
  auto photo = std::make_unique<tk::Photo>(px.data, px.cols, px.rows, px.channels(),
                                           static_cast<int>(px.step));
  return {std::move(photo), size};
}

void copy_image_to_clipboard(const imaging::Image& image) {
  // The try spans conversion and encoding too, so a failure there is as silent as one in the
  // clipboard call.
  try {
    if (platform::clipboard_image_format() == platform::ClipboardImage::dib) {
      platform::set_clipboard_image(imaging::dib_bytes(image));
    } else {
      platform::set_clipboard_image(imaging::encode_png(imaging::convert(image, imaging::Mode::RGB)));
    }
  } catch (const std::exception&) {
    // Nothing to tell: the caller goes on as if it had worked.
  }
}

}  // namespace kelvaro::ui
