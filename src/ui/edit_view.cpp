#include "ui/edit_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "imaging/resample.h"
#include "ui/photo.h"

namespace kelvaro::ui {

namespace {

// How far, in view pixels, a bicubic reduction reaches around the centre of
// each view pixel: a picture pixel changes every view pixel within this many
// (the kernel's two, and one for the pixel the centre falls in).
constexpr int BICUBIC_REACH = 3;

}  // namespace

EditView::EditView(const tk::Widget& parent, tk::Options options)
    : canvas_(tk::Widget::create("canvas", parent, std::move(options))) {}

void EditView::show() {
  if (picture.empty()) return;
  tk::App::current().update_idletasks();
  const imaging::Size box{std::max(MIN_SIDE, canvas_.winfo_int("width")),
                          std::max(MIN_SIDE, canvas_.winfo_int("height"))};
  Shown copy = photo_of(picture, box);
  shown_ = copy.size;
  shown_from_ = {picture.width(), picture.height()};
  k_ = double(picture.width()) / shown_.width;
  off_ = {(box.width - shown_.width) / 2, (box.height - shown_.height) / 2};
  canvas_.call({"delete", "all"});
  canvas_.canvas_create("image", {double(off_.x), double(off_.y)},
                        {{"-image", copy.photo->name()}, {"-anchor", "nw"}});
  // The canvas item holds the new photo now; the old one may go.
  photo_ = std::move(copy.photo);
}

void EditView::refresh(cv::Rect region) {
  if (picture.empty()) return;
  if (!photo_ || shown_from_ != imaging::Size{picture.width(), picture.height()}) return show();
  region &= cv::Rect(0, 0, picture.width(), picture.height());
  if (region.empty()) return;

  // The scale of each axis as the full reduction has it: the shown size is
  // rounded, so the two differ slightly.
  const double sx = double(picture.width()) / shown_.width;
  const double sy = double(picture.height()) / shown_.height;
  const int x0 = std::max(0, static_cast<int>(std::floor(region.x / sx)) - BICUBIC_REACH);
  const int y0 = std::max(0, static_cast<int>(std::floor(region.y / sy)) - BICUBIC_REACH);
  const int x1 = std::min(shown_.width, static_cast<int>(std::ceil(region.br().x / sx)) + BICUBIC_REACH);
  const int y1 = std::min(shown_.height, static_cast<int>(std::ceil(region.br().y / sy)) + BICUBIC_REACH);

  // The patch is those view pixels of the full reduction: the same filter
  // over the same stretch of the picture, whose taps reach past the patch's
  // edges into the picture as the full reduction's do.
  imaging::Image patch;
  if (shown_ == shown_from_) {
    patch.mode = picture.mode;
    patch.pixels = picture.pixels(cv::Rect(x0, y0, x1 - x0, y1 - y0));
  } else {
    patch = imaging::resize(picture, x1 - x0, y1 - y0, imaging::Filter::bicubic,
                            {x0 * sx, y0 * sy, x1 * sx, y1 * sy});
  }
  // Tk photos take grey and grey-alpha only through an expansion.
  if (patch.mode == imaging::Mode::L) patch = imaging::convert(patch, imaging::Mode::RGB);
  if (patch.mode == imaging::Mode::LA) patch = imaging::convert(patch, imaging::Mode::RGBA);
  photo_->put_at(x0, y0, patch.pixels.data, patch.width(), patch.height(), patch.pixels.channels(),
                 static_cast<int>(patch.pixels.step));
}

cv::Point2d EditView::to_picture(double x, double y) const {
  return {(x - off_.x) * k_, (y - off_.y) * k_};
}

cv::Point2d EditView::to_view(cv::Point2d p) const { return {p.x / k_ + off_.x, p.y / k_ + off_.y}; }

}  // namespace kelvaro::ui
