#include "jobs/meme.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <future>
#include <system_error>
#include <utility>

#include "core/utf8.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/geometry.h"
#include "imaging/probe.h"
#include "imaging/resample.h"
#include "text/image_text.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

constexpr int BAND_MARGIN = 15;  // above and below the text of each band
constexpr int OVERLAY_TOP = 12, OVERLAY_BOTTOM = 16;
constexpr double WRAP_FRACTION = 0.92;

}  // namespace

imaging::Image meme_placeholder() {
  const cv::Scalar grey = imaging::parse_colour(MEME_PLACEHOLDER);
  return imaging::Image::blank(MEME_PLACEHOLDER_SIZE, MEME_PLACEHOLDER_SIZE, imaging::Mode::RGB, grey);
}

imaging::Image meme_picture(const fs::path& path) {
  // A large JPEG is decoded at a reduced scale that still covers the box,
  // then brought to the exact fitted size.
  imaging::OpenOptions want{imaging::OpenOptions::Reduce::fit, MEME_WORKING_SIZE, MEME_WORKING_SIZE};
  imaging::Opened opened = imaging::open_image_reduced(path, want);
  // Transparency laid on white, not left in the colour clear pixels store.
  imaging::Image picture = opened.image.mode == imaging::Mode::RGB
                               ? std::move(opened.image)
                               : imaging::flatten(opened.image, cv::Scalar::all(255));
  const imaging::Size fitted = imaging::fit_within({opened.full_width, opened.full_height},
                                                   {MEME_WORKING_SIZE, MEME_WORKING_SIZE});
  if (fitted.width != picture.width() || fitted.height != picture.height()) {
    picture = imaging::resize(picture, fitted.width, fitted.height, imaging::Filter::bicubic);
  }
  return picture;
}

int meme_font_size(int width, int size_percent) {
  // Held below what an int holds before it is made one: a size typed past
  // the spin box's range must not overflow the conversion.
  const double pixels = std::floor(static_cast<double>(width) * size_percent / 100.0);
  return static_cast<int>(std::clamp(pixels, 18.0, static_cast<double>(MEME_LARGEST_FONT)));
}

imaging::Image render_meme(const imaging::Image& picture, const MemeSettings& settings) {
  if (settings.band) return render_meme(imaging::Image(picture), settings);  // reads the picture only
  imaging::Image copy = picture;
  copy.pixels = picture.pixels.clone();
  return render_meme(std::move(copy), settings);
}

imaging::Image render_meme(imaging::Image&& picture, const MemeSettings& settings) {
  const int w = picture.width(), h = picture.height();
  const text::ImageFont font = text::font(meme_font_size(w, settings.size), true);
  const int lh = static_cast<int>(1.25 * font.size());
  const double wrap_width = WRAP_FRACTION * w;
  // Wrapped in logical order; each line is laid out on its own when drawn.
  const std::vector<std::string> upper = text::wrap(core::utf8::trim(settings.top), font, wrap_width);
  const std::vector<std::string> lower = text::wrap(core::utf8::trim(settings.bottom), font, wrap_width);
  const double middle = w / 2.0;

  if (settings.band) {
    const int upper_band = upper.empty() ? 0 : static_cast<int>(upper.size()) * lh + 2 * BAND_MARGIN;
    const int lower_band = lower.empty() ? 0 : static_cast<int>(lower.size()) * lh + 2 * BAND_MARGIN;
    imaging::Image out =
        imaging::Image::blank(w, upper_band + h + lower_band, imaging::Mode::RGB, cv::Scalar::all(255));
    picture.pixels.copyTo(out.pixels(cv::Rect(0, upper_band, w, h)));
    const text::Colour black{0, 0, 0};
    for (std::size_t i = 0; i < upper.size(); ++i) {
      text::draw_text(out.pixels, {middle, double(BAND_MARGIN + static_cast<int>(i) * lh)}, upper[i], font, black,
                      text::Anchor::top_centre);
    }
    for (std::size_t i = 0; i < lower.size(); ++i) {
      text::draw_text(out.pixels, {middle, double(upper_band + h + BAND_MARGIN + static_cast<int>(i) * lh)},
                      lower[i], font, black, text::Anchor::top_centre);
    }
    return out;
  }

  imaging::Image out = std::move(picture);
  const text::Outline outline{std::max(2, font.size() / 12), {0, 0, 0}};
  const text::Colour white{255, 255, 255};
  for (std::size_t i = 0; i < upper.size(); ++i) {
    text::draw_text(out.pixels, {middle, double(OVERLAY_TOP + static_cast<int>(i) * lh)}, upper[i], font, white,
                    text::Anchor::top_centre, outline);
  }
  const int n = static_cast<int>(lower.size());
  for (int i = 0; i < n; ++i) {
    text::draw_text(out.pixels, {middle, double(h - OVERLAY_BOTTOM - (n - i) * lh)}, lower[i], font, white,
                    text::Anchor::top_centre, outline);
  }
  return out;
}

namespace {

// layer (straight alpha) over picture, in place; pixels without ink are
// passed over.
void lay_over(cv::Mat& picture, const cv::Mat& layer) {
  for (int y = 0; y < picture.rows; ++y) {
    const uint8_t* l = layer.ptr<uint8_t>(y);
    uint8_t* p = picture.ptr<uint8_t>(y);
    for (int x = 0; x < picture.cols; ++x, l += 4, p += 3) {
      const unsigned a = l[3];
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((l[c] * a + p[c] * (255 - a) + 127) / 255);
    }
  }
}

}  // namespace

imaging::Image meme_of_file(const fs::path& path, const MemeSettings& settings) {
  const auto [stored_w, stored_h] = imaging::header_picture_size(path);
  if (settings.band || stored_w <= 0 || stored_h <= 0 || stored_w > INT32_MAX || stored_h > INT32_MAX) {
    return render_meme(meme_picture(path), settings);
  }
  const imaging::Size fitted = imaging::fit_within({static_cast<int>(stored_w), static_cast<int>(stored_h)},
                                                   {MEME_WORKING_SIZE, MEME_WORKING_SIZE});
  std::future<imaging::Image> captions;
  try {
    // The font belongs to the thread that draws with it: both are the helper's.
    captions = std::async(std::launch::async, [fitted, settings] {
      return render_meme(imaging::Image::blank(fitted.width, fitted.height, imaging::Mode::RGBA), settings);
    });
  } catch (const std::system_error&) {
    return render_meme(meme_picture(path), settings);
  }
  imaging::Image picture = meme_picture(path);
  const imaging::Image layer = captions.get();
  if (picture.width() != fitted.width || picture.height() != fitted.height) {
    return render_meme(std::move(picture), settings);  // turned upright: the layer does not fit
  }
  lay_over(picture.pixels, layer.pixels);
  return picture;
}

fs::path meme_output(const fs::path& photo, const std::string& extension) {
  fs::path out = photo.parent_path() / photo.stem();
  out += core::utf8_path(" - ميم");
  out += extension;
  return out;
}

}  // namespace kelvaro::tools
