// Opening a photo from any bytes: format sniffing, the header size checks that
// run before a decoder, our BMP reader and the hand-over to the format
// libraries. A bad file is an ImageError; anything else escaping, or a fault,
// is a finding.
#include "fuzz_input.h"
#include "imaging/decode.h"
#include "imaging/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  // No extension: the content alone decides what the file is.
  static const std::filesystem::path path = fuzz::scratch_dir() / "photo";
  fuzz::write_bytes(path, data, size);
  try {
    const imaging::Image image = imaging::open_image(path);
    if (image.pixels.empty()) std::abort();
    if (static_cast<long long>(image.pixels.cols) * image.pixels.rows > imaging::MAX_PIXELS) std::abort();
  } catch (const imaging::ImageError&) {
  }
  return 0;
}
