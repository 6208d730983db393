/*
 * Finds the size that shrinks a picture into a box and the centred region that covers a tile, by
 * comparing width-to-height ratios in double. Heights are divisors, so they must be positive.
 */
#include "imaging/geometry.h"

#include <algorithm>
#include <cmath>

namespace kelvaro::imaging {

namespace {

// floor or ceil of exact, whichever gives other/side closer to ratio.
int closer_side(double exact, int other, double ratio, bool side_is_width) {
  int lo = std::max(1, static_cast<int>(std::floor(exact)));
  int hi = std::max(1, static_cast<int>(std::ceil(exact)));
  auto error = [&](int side) {
    double r = side_is_width ? double(side) / other : double(other) / side;
    return std::abs(r - ratio);
  };
  return error(hi) < error(lo) ? hi : lo;
}

}  // namespace

Size fit_within(Size picture, Size box) {
  if (picture.width <= box.width && picture.height <= box.height) return picture;
  const double ratio = double(picture.width) / picture.height;
  // A 1000x333 picture (ratio 3.003) in a 100x100 box takes the full width; 100 / 3.003 gives
  // 33.3, and 33 wins over 34 because 3.030 is nearer than 2.941.
  if (double(box.width) / box.height >= ratio) {
    return {closer_side(box.height * ratio, box.height, ratio, true), box.height};
  }
  return {box.width, closer_side(box.width / ratio, box.width, ratio, false)};
}

Box cover_crop(Size picture, Size tile) {
  const double w = picture.width, h = picture.height;
  const double p = w / h, t = double(tile.width) / tile.height;
  double rw = w, rh = h;
  if (p > t) {
    // A 400x300 picture and a square tile give rw = 300, so left = 50 and right = 350.
    rw = t * h;
  } else if (p < t) {
    rh = w / t;
  }
  const double left = (w - rw) * 0.5, top = (h - rh) * 0.5;
  return {left, top, left + rw, top + rh};
}

}  // namespace kelvaro::imaging
