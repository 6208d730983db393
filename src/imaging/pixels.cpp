/*
 * Allocates and frees pixel memory, choosing between OpenCV's fastMalloc and the platform's large
 * blocks by size alone. Nothing in a block tells which source it came from, so big_free repeats
 * the size test; PixelAllocator keeps the size in UMatData for this. big_mat sets the allocator
 * before create, which is when the memory is obtained.
 */
#include "imaging/image.h"

#include <algorithm>

#include "platform/platform.h"

namespace kelvaro::imaging {

namespace {

// Below this, OpenCV's own allocator; above, the system's large-buffer
// memory (huge pages where there are any).
constexpr size_t LARGE_FROM = size_t{32} << 20;

}  // namespace

void* big_alloc(size_t size) {
  if (size >= LARGE_FROM) return platform::alloc_large(size);
  return cv::fastMalloc(std::max<size_t>(size, 1));
}

void big_free(void* p, size_t size) {
  if (size >= LARGE_FROM) {
    platform::free_large(p, size);
    return;
  }
  cv::fastFree(p);
}

namespace {

// OpenCV's standard allocator with big_alloc underneath.
class PixelAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                         cv::AccessFlag, cv::UMatUsageFlags) const override {
    size_t total = CV_ELEM_SIZE(type);
    // Works from the innermost dimension outwards. For 3000 x 4000 CV_8UC3, step[1] is 3, step[0]
    // is 12000 and total ends at 36000000, above LARGE_FROM (33554432).
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) {
        if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<size_t>(sizes[i]);
    }
    auto* data = static_cast<uchar*>(data0 != nullptr ? data0 : big_alloc(total));
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data;
    u->size = total;
    // Marks memory the caller owns, so deallocate deletes only the UMatData.
    if (data0 != nullptr) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return u != nullptr;
  }
  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) big_free(u->origdata, u->size);
    delete u;
  }
};

}  // namespace

// Never destroyed: pixels may outlive every static object.
cv::MatAllocator* pixel_allocator() {
  static auto* allocator = new PixelAllocator;
  return allocator;
}

cv::Mat big_mat(int rows, int cols, int type) {
  cv::Mat m;
  m.allocator = pixel_allocator();
  m.create(rows, cols, type);
  return m;
}

}  // namespace kelvaro::imaging
