/*
 * Creates, converts and flattens 8-bit pictures and parses hex colours, with Mode deciding the
 * number and order of channels. convert sends each pair of modes to shuffle, which moves channels
 * by a map, or to to_grey, which weighs colour into grey; flatten brings its input to RGBA through
 * convert, then blends. Both carry meta over to the result. A picture's mode must match the
 * channels its pixels really have, since the maps index channels by it.
 */
#include "imaging/image.h"

#include <array>
#include <cctype>
#include <vector>

namespace kelvaro::imaging {

int channels(Mode mode) {
  switch (mode) {
    case Mode::RGB:
      return 3;
    case Mode::RGBA:
      return 4;
    case Mode::L:
      return 1;
    case Mode::LA:
      return 2;
  }
  return 3;
}

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::RGB:
      return "RGB";
    case Mode::RGBA:
      return "RGBA";
    case Mode::L:
      return "L";
    case Mode::LA:
      return "LA";
  }
  return "RGB";
}

bool has_alpha(Mode mode) { return mode == Mode::RGBA || mode == Mode::LA; }

// fill is given in the mode's own channel order, as parse_colour returns it for the same mode.
Image Image::blank(int width, int height, Mode mode, cv::Scalar fill) {
  Image image;
  image.mode = mode;
  image.pixels = big_mat(height, width, CV_8UC(channels(mode)));
  image.pixels.setTo(fill);
  return image;
}

namespace {

inline uint8_t grey_of(unsigned r, unsigned g, unsigned b) {
  // The weights sum to 1000 and 500 rounds to nearest, so white stays 255: (255000 + 500) / 1000 =
  // 255.
  return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Colour (3 or 4 channels, R first) to grey, optionally followed by the
// source's alpha (or an opaque one when the source has none).
void to_grey(const cv::Mat& src, cv::Mat& dst, bool with_alpha) {
  const int sc = src.channels();
  const int dc = with_alpha ? 2 : 1;
  dst.create(src.rows, src.cols, CV_8UC(dc));
  for (int y = 0; y < src.rows; ++y) {
    const uint8_t* s = src.ptr<uint8_t>(y);
    uint8_t* d = dst.ptr<uint8_t>(y);
    for (int x = 0; x < src.cols; ++x, s += sc, d += dc) {
      d[0] = grey_of(s[0], s[1], s[2]);
      if (with_alpha) d[1] = sc == 4 ? s[3] : 255;
    }
  }
}

// Channel shuffles: each destination channel comes from a source channel or,
// for -1, is opaque 255.
void shuffle(const cv::Mat& src, cv::Mat& dst, int dst_channels, const std::vector<int>& from) {
  dst.create(src.rows, src.cols, CV_8UC(dst_channels));
  std::vector<int> pairs;
  bool opaque = false;
  for (int c = 0; c < dst_channels; ++c) {
    if (from[c] < 0) {
      opaque = true;
    } else {
      // mixChannels takes source, destination pairs: {0, 0, 0, -1} becomes 0,0, 0,1, 0,2 and
      // leaves channel 3 out.
      pairs.push_back(from[c]);
      pairs.push_back(c);
    }
  }
  // Must come before mixChannels, which writes only the paired channels and would leave the opaque
  // one uninitialised.
  if (opaque) dst.setTo(cv::Scalar::all(255));
  cv::mixChannels(&src, 1, &dst, 1, pairs.data(), pairs.size() / 2);
}

}  // namespace

Image flatten(const Image& image, cv::Scalar colour) {
  // Without alpha there is nothing to blend, so colour is ignored.
  if (!has_alpha(image.mode)) return convert(image, Mode::RGB);
  const Image rgba = image.mode == Mode::RGBA ? image : convert(image, Mode::RGBA);
  Image out;
  out.mode = Mode::RGB;
  out.meta = image.meta;
  out.pixels = big_mat(rgba.height(), rgba.width(), CV_8UC3);
  // Fractions are cut off, and components must lie in 0-255 for the blend below to fit a byte.
  const int bg[3] = {static_cast<int>(colour[0]), static_cast<int>(colour[1]), static_cast<int>(colour[2])};
  for (int y = 0; y < rgba.height(); ++y) {
    const uint8_t* in = rgba.pixels.ptr<uint8_t>(y);
    uint8_t* o = out.pixels.ptr<uint8_t>(y);
    for (int x = 0; x < rgba.width(); ++x, in += 4, o += 3) {
      const int a = in[3];
      for (int c = 0; c < 3; ++c) {
        const int v = in[c] * a + bg[c] * (255 - a) + 128;  // rounded division by 255
        // Adding v >> 8 makes the shift divide by 255 instead of 256. For 100 at alpha 128 on
        // white, v = 12800 + 32385 + 128 = 45313, then (45313 + 177) >> 8 = 177.
        o[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
      }
    }
  }
  return out;
}

Image convert(const Image& image, Mode mode) {
  Image out;
  out.mode = mode;
  out.meta = image.meta;
  const cv::Mat& src = image.pixels;
  if (image.mode == mode || src.empty()) {
    // The same mode still gets a deep copy, so changing the result leaves the source alone; an
    // empty source yields an empty matrix of the new mode's type.
    out.pixels = src.empty() ? cv::Mat(src.rows, src.cols, CV_8UC(channels(mode))) : src.clone();
    return out;
  }
  switch (mode) {
    case Mode::RGB:
      switch (image.mode) {
        case Mode::RGBA:
          // Alpha is dropped without blending, so a clear pixel shows its stored colour; flatten
          // is the way to composite.
          shuffle(src, out.pixels, 3, {0, 1, 2});
          break;
        case Mode::L:
        case Mode::LA:
          shuffle(src, out.pixels, 3, {0, 0, 0});
          break;
        // Equal modes returned above, so the inner defaults are not reached for the four modes.
        default:
          break;
      }
      break;
    case Mode::RGBA:
      switch (image.mode) {
        case Mode::RGB:
          shuffle(src, out.pixels, 4, {0, 1, 2, -1});
          break;
        case Mode::L:
          shuffle(src, out.pixels, 4, {0, 0, 0, -1});
          break;
        case Mode::LA:
          shuffle(src, out.pixels, 4, {0, 0, 0, 1});
          break;
        default:
          break;
      }
      break;
    case Mode::L:
      if (image.mode == Mode::LA) {
        // The grey is already there and is copied as it is, with no weighing.
        shuffle(src, out.pixels, 1, {0});
      } else {
        to_grey(src, out.pixels, false);
      }
      break;
    case Mode::LA:
      if (image.mode == Mode::L) {
        shuffle(src, out.pixels, 2, {0, -1});
      } else {
        to_grey(src, out.pixels, true);
      }
      break;
  }
  return out;
}

cv::Scalar parse_colour(const std::string& text, Mode mode) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII text.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::array<int, 3> rgb{};
  bool ok = !text.empty() && text[0] == '#' && (text.size() == 7 || text.size() == 4);
  // Checks every digit first, so the -1 from hex never enters the arithmetic below.
  for (size_t i = 1; ok && i < text.size(); ++i) ok = hex(text[i]) >= 0;
  if (!ok) throw ImageError("لون مش مفهوم: " + text);
  for (int c = 0; c < 3; ++c) {
    if (text.size() == 7) {
      rgb[c] = hex(text[1 + 2 * c]) * 16 + hex(text[2 + 2 * c]);
    } else {
      // Times 17 repeats the digit, as in f = 15 * 17 = 255; #f80 gives 255, 136, 0, the same as
      // #ff8800.
      rgb[c] = hex(text[1 + c]) * 17;
    }
  }
  // Uses the same weights as to_grey, so a parsed grey matches a converted pixel: #f80 gives 156.
  const double grey = grey_of(rgb[0], rgb[1], rgb[2]);
  switch (mode) {
    case Mode::RGB:
      return cv::Scalar(rgb[0], rgb[1], rgb[2]);
    case Mode::RGBA:
      return cv::Scalar(rgb[0], rgb[1], rgb[2], 255);
    case Mode::L:
      return cv::Scalar(grey);
    case Mode::LA:
      return cv::Scalar(grey, 255);
  }
  return cv::Scalar(rgb[0], rgb[1], rgb[2]);
}

}  // namespace kelvaro::imaging
