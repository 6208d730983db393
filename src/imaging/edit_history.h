// Undo for tools that edit a picture in place, one region at a time (blur
// boxes, arrows, notes). Each step keeps only the pixels it is about to
// change, so ten boxes on a 48-megapixel photo cost ten boxes, not ten photos,
// and the oldest steps are let go once the history passes its memory limit.
#pragma once

#include <cstddef>
#include <deque>

#include <opencv2/core.hpp>

#include "imaging/image.h"

namespace kelvaro::imaging {

class EditHistory {
 public:
  static constexpr std::size_t DEFAULT_BYTE_LIMIT = std::size_t{512} << 20;

  explicit EditHistory(std::size_t byte_limit = DEFAULT_BYTE_LIMIT) : byte_limit_(byte_limit) {}

  // Call just before `picture` is changed inside `region`: keeps a copy of
  // the pixels there. The region is clipped to the picture; a step that
  // changes nothing visible (a region wholly outside) still counts as one
  // step, so one undo takes it back. The newest step is always kept, even
  // when it alone passes the limit.
  void record(const Image& picture, cv::Rect region);

  // Puts back the pixels of the newest step and forgets it. Returns false,
  // changing nothing, when there is no step. The picture must still have the
  // size and mode it had when the step was recorded.
  bool undo(Image& picture);

  // The region the next undo puts back: what a view redraws after it. Empty
  // when there is no step or the newest lies outside the picture.
  cv::Rect newest() const {
    return steps_.empty() ? cv::Rect() : cv::Rect(steps_.back().at, steps_.back().before.size());
  }

  void clear();
  bool empty() const { return steps_.empty(); }
  std::size_t steps() const { return steps_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Step {
    cv::Point at;
    cv::Mat before;  // owns its pixels; empty for a step outside the picture
  };
  std::deque<Step> steps_;
  std::size_t bytes_ = 0;
  std::size_t byte_limit_;
};

}  // namespace kelvaro::imaging
