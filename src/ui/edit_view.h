// The working view of tools that change a picture where the user points
// (blurred boxes, arrows, notes): a canvas showing a reduced copy of the
// picture, centred, and the mapping from canvas points to picture points.
//
// The picture itself stays at full resolution in `picture`; edits go there.
// After an edit of one region, refresh(region) resamples only the view
// pixels over that region from the full picture and writes them into the
// photo already shown, so a box on a 48-megapixel picture is redrawn without
// reducing, or even copying, the whole picture again.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "imaging/geometry.h"
#include "imaging/image.h"
#include "tk/tk.h"

namespace kelvaro::ui {

class EditView {
 public:
  // The view is never laid out smaller than this many pixels a side.
  static constexpr int MIN_SIDE = 200;

  // Makes the canvas in parent with the given options; the page places it.
  EditView(const tk::Widget& parent, tk::Options options);

  const tk::Widget& canvas() const { return canvas_; }

  // The picture being edited, at full resolution; empty while there is none.
  // Change it freely, then call show() (new picture) or refresh() (a region
  // changed).
  imaging::Image picture;

  // Clears the canvas and draws the picture anew: pending layout is let
  // finish, the picture is reduced to fit max(MIN_SIDE, canvas size) (never
  // enlarged, bicubic) and centred. Without a picture, nothing happens. The
  // view is drawn only here and by refresh(), not when the canvas is resized.
  void show();

  // Redraws the view over a region of the picture that has changed (clipped
  // to the picture): the view pixels whose reduction reaches into it are
  // resampled from the picture and put into the shown photo. The same pixels
  // a show() would give, within a level or two of rounding. Falls back to a
  // show() when nothing is shown yet or the picture changed size since.
  void refresh(cv::Rect region);

  // A canvas point as a picture point: ((x − off x) × k, (y − off y) × k), in
  // fractions, not limited to the picture. And back.
  cv::Point2d to_picture(double x, double y) const;
  cv::Point2d to_view(cv::Point2d picture_point) const;

  // Picture pixels per view pixel (picture width ÷ shown width).
  double k() const { return k_; }
  // Canvas position of the picture's top-left corner.
  cv::Point off() const { return off_; }
  // Size of the reduced copy; 0 x 0 before the first show().
  imaging::Size shown() const { return shown_; }
  // The photo on the canvas; null before the first show().
  const tk::Photo* photo() const { return photo_.get(); }

 private:
  tk::Widget canvas_;
  std::unique_ptr<tk::Photo> photo_;
  imaging::Size shown_, shown_from_;  // the reduced size, and the picture's then
  double k_ = 1.0;
  cv::Point off_;
};

}  // namespace kelvaro::ui
