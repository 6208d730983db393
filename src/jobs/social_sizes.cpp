#include "jobs/social_sizes.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/workers.h"
#include "core/write_file.h"
#include "imaging/blur.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/probe.h"
#include "imaging/resample.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using imaging::Size;

namespace {

enum class Way { blurred, crop, white };

Way way_of(const std::string& mode) {
  if (mode == SOCIAL_MODES[1]) return Way::crop;
  if (mode == SOCIAL_MODES[2]) return Way::white;
  return Way::blurred;
}

imaging::Box scaled(imaging::Box box, double scale) {
  return {box.x0 * scale, box.y0 * scale, box.x1 * scale, box.y1 * scale};
}

// Each channel keeps three quarters of its value, truncated.
void darken(cv::Mat& pixels) {
  static const cv::Mat table = [] {
    cv::Mat t(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) t.at<uint8_t>(v) = static_cast<uint8_t>(v * 3 / 4);
    return t;
  }();
  cv::LUT(pixels, table, pixels);
}

// fit on a picture that may have been decoded at a reduced scale: the
// geometry goes by the full size, and its boxes are mapped onto the pixels.
Image fit_scaled(const Image& image, Size full, double scale, Size frame, const std::string& mode) {
  const Image converted = image.mode == Mode::RGB ? Image() : imaging::flatten(image, cv::Scalar::all(255));
  const Image& photo = image.mode == Mode::RGB ? image : converted;
  const Way way = way_of(mode);
  const imaging::Box cover = scaled(imaging::cover_crop(full, frame), scale);
  if (way == Way::crop)
    return imaging::resize(photo, frame.width, frame.height, imaging::Filter::lanczos, cover);

  const SocialPlacement at = social_placement(full, frame);
  const imaging::Box whole = scaled({0, 0, double(full.width), double(full.height)}, scale);
  Image fg = imaging::resize(photo, at.width, at.height, imaging::Filter::lanczos, whole);
  // The photo fills the frame: nothing of the background would show.
  if (at.width == frame.width && at.height == frame.height) return fg;

  Image canvas;
  if (way == Way::white) {
    canvas = Image::blank(frame.width, frame.height, Mode::RGB, cv::Scalar::all(255));
  } else {
    canvas = imaging::gaussian_blur(
        imaging::resize(photo, frame.width, frame.height, imaging::Filter::lanczos, cover),
        SOCIAL_BLUR_SIGMA);
    darken(canvas.pixels);
  }
  fg.pixels.copyTo(canvas.pixels(cv::Rect(at.x, at.y, at.width, at.height)));
  return canvas;
}

}  // namespace

SocialPlacement social_placement(Size photo, Size frame) {
  const double p = double(photo.width) / photo.height, t = double(frame.width) / frame.height;
  int w = frame.width, h = frame.height;
  // nearbyint rounds halves to even. A photo far narrower than the frame
  // still keeps one pixel.
  if (p > t) {
    h = std::max(1, static_cast<int>(std::nearbyint(double(photo.height) / photo.width * frame.width)));
  } else if (p < t) {
    w = std::max(1, static_cast<int>(std::nearbyint(double(photo.width) / photo.height * frame.height)));
  }
  return {(frame.width - w) / 2, (frame.height - h) / 2, w, h};
}

Image social_fit(const Image& image, Size size, const std::string& mode) {
  return fit_scaled(image, {image.width(), image.height()}, 1.0, size, mode);
}

namespace {

// The decoding that a frame of box's size needs in mode: a JPEG can be
// decoded reduced as long as the picture still covers (or, on white, fits)
// the frame.
imaging::OpenOptions decoding_for(const std::string& mode, Size box) {
  imaging::OpenOptions options;
  options.reduce = way_of(mode) == Way::white ? imaging::OpenOptions::Reduce::fit
                                              : imaging::OpenOptions::Reduce::cover;
  options.box_width = box.width;
  options.box_height = box.height;
  return options;
}

// Whether the file is a JPEG, the one format decoded reduced.
bool jpeg_file(const fs::path& photo) {
  std::ifstream in(photo, std::ios::binary);
  char head[3] = {};
  return in.read(head, 3) && head[0] == '\xFF' && head[1] == '\xD8' && head[2] == '\xFF';
}

// Every preset's frame of one photo, as JPEGs, from one decoding turned RGB
// once. A picture that covers the widest and the tallest frame covers each
// of them, and one that fits them both is at least as large as each needs.
// A JPEG would have been decoded further reduced for the smaller frames:
// those are made from halvings of the one decoding (a 2 x 2 average each,
// kept for the photo), so a small frame costs about what it cost with a
// decoding of its own.
std::vector<std::string> social_jpegs(const fs::path& photo, const std::vector<SocialPreset>& presets,
                                      const std::string& mode) {
  Size largest{0, 0};
  for (const SocialPreset& preset : presets) {
    largest.width = std::max(largest.width, preset.width);
    largest.height = std::max(largest.height, preset.height);
  }
  imaging::Opened opened = imaging::open_image_reduced(photo, decoding_for(mode, largest));
  // Transparency laid on white: the frames are JPEGs.
  if (opened.image.mode != Mode::RGB) opened.image = imaging::flatten(opened.image, cv::Scalar::all(255));
  const Size full{opened.full_width, opened.full_height};
  const bool reducible = jpeg_file(photo);
  std::vector<Image> halvings;  // halvings[k]: the decoding at opened.scale / 2^(k + 1)
  imaging::JpegOptions jpeg;
  jpeg.quality = SOCIAL_JPEG_QUALITY;
  std::vector<std::string> out;
  for (const SocialPreset& preset : presets) {
    const double sx = double(preset.width) / full.width, sy = double(preset.height) / full.height;
    const double needed = way_of(mode) == Way::white ? std::min(sx, sy) : std::max(sx, sy);
    const Image* source = &opened.image;
    double scale = opened.scale;
    for (size_t k = 0; reducible && scale > 1.0 / 8 && scale / 2 >= needed; ++k) {
      if (k == halvings.size()) {
        const cv::Mat& from = source->pixels;
        Image half;
        half.mode = Mode::RGB;
        cv::resize(from, half.pixels, cv::Size((from.cols + 1) / 2, (from.rows + 1) / 2), 0, 0, cv::INTER_AREA);
        halvings.push_back(std::move(half));
      }
      source = &halvings[k];
      scale /= 2;
    }
    out.push_back(imaging::encode_jpeg(fit_scaled(*source, full, scale, {preset.width, preset.height}, mode), jpeg));
  }
  return out;
}

}  // namespace

Image social_frame(const fs::path& photo, Size frame, const std::string& mode) {
  const imaging::Opened opened = imaging::open_image_reduced(photo, decoding_for(mode, frame));
  return fit_scaled(opened.image, {opened.full_width, opened.full_height}, opened.scale, frame, mode);
}

fs::path social_root(const std::string& first_photo) {
  return fs::absolute(core::utf8_path(first_photo)).parent_path() / core::utf8_path(SOCIAL_FOLDER);
}

void write_social_each(const std::vector<std::string>& photos, const std::vector<SocialPreset>& presets,
                       const std::string& mode, const fs::path& root, const core::Sources& sources,
                       const SocialDone& done, bool go_on) {
  const int n = static_cast<int>(photos.size());
  // Photos are made on the worker pool while their decoded sizes stay within
  // the memory budget (a huge one alone) and written in list order as soon as
  // the ones before them are, so what is on disk at any moment, and where a
  // failure stops the batch, is as if they were made one by one.
  struct Made {
    std::vector<std::string> jpegs;
    std::exception_ptr failure;
    bool done = false;
  };
  std::vector<Made> made(static_cast<size_t>(n));
  std::mutex m;
  int written = 0;
  std::exception_ptr stop;  // the first failure in list order, unless going on
  auto write_ready = [&] {
    for (; written < n && made[static_cast<size_t>(written)].done; ++written) {
      Made& next = made[static_cast<size_t>(written)];
      std::vector<fs::path> files;
      std::exception_ptr failure;
      try {
        if (next.failure) std::rethrow_exception(next.failure);
        for (size_t p = 0; p < presets.size(); ++p) {
          const fs::path folder = root / core::utf8_path(presets[p].folder);
          fs::create_directories(folder);
          fs::path target = folder / core::utf8_path(photos[static_cast<size_t>(written)]).stem();
          files.push_back(sources.write(target += ".jpg", next.jpegs[p]));
        }
      } catch (...) {
        failure = std::current_exception();
      }
      next.jpegs.clear();
      if (failure && !go_on) {
        stop = failure;
        return;
      }
      done(static_cast<size_t>(written), files, failure);
    }
  };
  try {
    core::parallel_for_within(
        n, [&](int i) { return imaging::decoded_bytes_at_most(core::utf8_path(photos[static_cast<size_t>(i)])); },
        core::picture_budget(), [&](int i) {
          Made result;
          try {
            result.jpegs = social_jpegs(core::utf8_path(photos[static_cast<size_t>(i)]), presets, mode);
          } catch (...) {
            result.failure = std::current_exception();
          }
          result.done = true;
          std::lock_guard lock(m);
          made[static_cast<size_t>(i)] = std::move(result);
          if (!stop) write_ready();
          if (stop) std::rethrow_exception(stop);  // no photo starts after it
        });
  } catch (...) {
    if (!stop) throw;
  }
  if (stop) std::rethrow_exception(stop);
}

int write_social_sizes(const std::vector<std::string>& photos, const std::vector<SocialPreset>& presets,
                       const std::string& mode, const fs::path& root) {
  int count = 0;
  write_social_each(photos, presets, mode, root, core::Sources::from_utf8(photos),
                    [&](std::size_t, const std::vector<fs::path>& files, const std::exception_ptr&) {
                      count += static_cast<int>(files.size());
                    },
                    false);
  return count;
}

}  // namespace kelvaro::tools
