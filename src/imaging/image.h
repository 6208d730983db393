// The one raster type of the program: 8-bit pixels in a cv::Mat with the
// colour mode kept beside them, and the metadata records of the source file.
// Channels are stored R, G, B(, A); code that hands pixels to a library that
// wants B, G, R converts at that edge.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace kelvaro::imaging {

enum class Mode {
  RGB,   // 3 channels
  RGBA,  // 4 channels, straight (not premultiplied) alpha
  L,     // 1 channel, grey
  LA,    // 2 channels, grey and alpha
};

int channels(Mode mode);
const char* mode_name(Mode mode);  // "RGB", "RGBA", "L", "LA"
bool has_alpha(Mode mode);

// Metadata records as they were stored, kept as blobs.
struct Metadata {
  std::string exif;  // TIFF-structured EXIF block (no "Exif\0\0" prefix)
  std::string xmp;   // XMP packet text
  std::string icc;   // ICC profile
};

struct Image {
  cv::Mat pixels;  // CV_8UC(channels(mode)), continuous or not
  Mode mode = Mode::RGB;
  Metadata meta;

  int width() const { return pixels.cols; }
  int height() const { return pixels.rows; }
  bool empty() const { return pixels.empty(); }

  // A blank image of the given size and mode; every channel set to fill.
  static Image blank(int width, int height, Mode mode, cv::Scalar fill = cv::Scalar::all(0));
};

// Pixel buffers. glibc hands out blocks above 32 MB as fresh mappings every
// time, and each of their pages faults once as it is first written: a
// 12-megapixel picture costs thousands of faults. Blocks that large come from
// huge pages on Linux instead. Use big_mat (or give a cv::Mat this allocator
// before it is created) for anything the size of a photo.
cv::MatAllocator* pixel_allocator();
cv::Mat big_mat(int rows, int cols, int type);

// Raw bytes from the same source; free them with big_free and the same size.
void* big_alloc(size_t size);
void big_free(void* p, size_t size);

// A failure that a person can read: the message names what went wrong in
// Arabic (tools show it after "حصل خطأ: ").
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Mode conversion: an alpha channel is dropped without compositing; a grey
// image is expanded to equal R, G, B; colour becomes grey as
// L = (299 R + 587 G + 114 B) / 1000; adding alpha makes it opaque.
Image convert(const Image& image, Mode mode);

// The picture laid over an opaque layer of one colour ("over" compositing),
// as RGB: each channel is fg × a/255 + colour × (1 − a/255), rounded. A
// picture without alpha comes back as its RGB.
Image flatten(const Image& image, cv::Scalar colour);

// "#rrggbb" (or "#rgb") to a colour of the given mode. Throws ImageError.
cv::Scalar parse_colour(const std::string& text, Mode mode = Mode::RGB);

}  // namespace kelvaro::imaging
