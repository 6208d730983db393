// Our own BMP decoder on any bytes: it must never read outside them, and what
// it calls ok must be an 8-bit picture of three or four channels.
#include <cstdlib>

#include "fuzz_input.h"
#include "imaging/bmp.h"

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// open_image refuses a header claiming more than MAX_PIXELS before the decoder
// runs. Here the bound is lower still, so that each input decodes in
// milliseconds: a run-length picture can claim millions of pixels in a few bytes.
bool small_enough(const uint8_t* data, size_t size) {
  if (size < 26) return true;
  long long width, height;
  if (le32(data + 14) == 12) {  // the OS/2 header's sizes are 16-bit
    width = data[18] | data[19] << 8;
    height = data[20] | data[21] << 8;
  } else {
    width = std::llabs(static_cast<int32_t>(le32(data + 18)));
    height = std::llabs(static_cast<int32_t>(le32(data + 22)));
  }
  return width * height <= (1 << 22);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro::imaging;
  if (!small_enough(data, size)) return 0;
  Image image;
  if (decode_bmp(data, size, pixel_allocator(), image) != BmpResult::ok) return 0;
  const cv::Mat& pixels = image.pixels;
  if (pixels.empty() || pixels.depth() != CV_8U) std::abort();
  if (pixels.channels() != 3 && pixels.channels() != 4) std::abort();
  if (pixels.channels() != channels(image.mode)) std::abort();
  // The last byte must be inside the picture's own memory.
  volatile uint8_t last = pixels.ptr<uint8_t>(pixels.rows - 1)[pixels.cols * pixels.elemSize() - 1];
  (void)last;
  return 0;
}
