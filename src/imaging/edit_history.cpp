/*
 * Keeps copies of picture regions as they were before each edit, and puts them back newest first.
 * record must run before the edit changes the pixels; bytes_ follows the total size of the copies
 * held.
 */
#include "imaging/edit_history.h"

namespace kelvaro::imaging {

namespace {

std::size_t size_of(const cv::Mat& pixels) { return pixels.total() * pixels.elemSize(); }

}  // namespace

void EditHistory::record(const Image& picture, cv::Rect region) {
  region &= cv::Rect(0, 0, picture.width(), picture.height());
  Step step{region.tl(), {}};
  if (!region.empty()) step.before = picture.pixels(region).clone();
  bytes_ += size_of(step.before);
  steps_.push_back(std::move(step));
  // The oldest steps go first, but the newest stays even if it alone exceeds the limit.
  while (bytes_ > byte_limit_ && steps_.size() > 1) {
    bytes_ -= size_of(steps_.front().before);
    steps_.pop_front();
  }
}

bool EditHistory::undo(Image& picture) {
  if (steps_.empty()) return false;
  Step& step = steps_.back();
  if (!step.before.empty()) {
    const cv::Rect region(step.at, step.before.size());
    // Checked before anything changes, so a throw leaves picture and history intact.
    if ((region & cv::Rect(0, 0, picture.width(), picture.height())) != region ||
        step.before.type() != picture.pixels.type())
      throw std::logic_error("undo on a picture of another size or mode");
    step.before.copyTo(picture.pixels(region));
  }
  bytes_ -= size_of(step.before);
  steps_.pop_back();
  return true;
}

void EditHistory::clear() {
  steps_.clear();
  bytes_ = 0;
}

}  // namespace kelvaro::imaging
