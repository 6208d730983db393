#include "tools/social_sizes.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/utf8_path.h"
#include "core/workers.h"
#include "core/write_file.h"
#include "imaging/blur.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/resample.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/run_bg.h"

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
  const Image converted = image.mode == Mode::RGB ? Image() : imaging::convert(image, Mode::RGB);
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

Image SocialSizes::fit(const Image& image, Size size, const std::string& mode) {
  return fit_scaled(image, {image.width(), image.height()}, 1.0, size, mode);
}

Image social_frame(const fs::path& photo, Size frame, const std::string& mode) {
  imaging::OpenOptions options;
  options.reduce = way_of(mode) == Way::white ? imaging::OpenOptions::Reduce::fit
                                              : imaging::OpenOptions::Reduce::cover;
  options.box_width = frame.width;
  options.box_height = frame.height;
  const imaging::Opened opened = imaging::open_image_reduced(photo, options);
  return fit_scaled(opened.image, {opened.full_width, opened.full_height}, opened.scale, frame, mode);
}

fs::path social_root(const std::string& first_photo) {
  return fs::absolute(core::utf8_path(first_photo)).parent_path() / core::utf8_path(SOCIAL_FOLDER);
}

int write_social_sizes(const std::vector<std::string>& photos, const std::vector<SocialPreset>& presets,
                       const std::string& mode, const fs::path& root) {
  imaging::JpegOptions jpeg;
  jpeg.quality = SOCIAL_JPEG_QUALITY;
  const size_t n = photos.size();
  const size_t jobs = presets.size() * n;
  // The JPEGs are made a few at a time on the worker pool and written one
  // after another, so what is on disk at any moment, and where a failure
  // stops the batch, is as if they were made one by one.
  const size_t window = static_cast<size_t>(core::core_count());
  std::vector<std::string> made(window);
  std::vector<std::exception_ptr> failed(window);
  int count = 0;
  for (size_t first = 0; first < jobs; first += window) {
    const size_t size = std::min(window, jobs - first);
    core::parallel_for(static_cast<int>(size), [&](int k) {
      const size_t job = first + static_cast<size_t>(k);
      const SocialPreset& preset = presets[job / n];
      try {
        made[k] = imaging::encode_jpeg(
            social_frame(core::utf8_path(photos[job % n]), {preset.width, preset.height}, mode), jpeg);
      } catch (...) {
        failed[k] = std::current_exception();
      }
    });
    for (size_t k = 0; k < size; ++k) {
      const size_t job = first + k;
      const fs::path folder = root / core::utf8_path(presets[job / n].folder);
      if (job % n == 0) fs::create_directories(folder);
      if (failed[k]) std::rethrow_exception(failed[k]);
      fs::path target = folder / core::utf8_path(photos[job % n]).stem();
      core::write_file_atomic(target += ".jpg", made[k]);
      made[k].clear();
      ++count;
    }
  }
  return count;
}

// ---------------------------------------------------------------- the page

void SocialSizes::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME,
             "اختار صورك والمقاسات اللي عايزها، وهتطلع جاهزة لكل منصة من غير ما حاجة تتمط أو تتقطع غلط.");
  list = std::make_unique<ui::FileList>(parent);

  tk::Widget::create("ttk::label", parent, {{"-text", "المقاسات:"}})
      .pack({{"-anchor", "e"}, {"-pady", std::vector<std::string>{"8", "0"}}});
  tk::Widget grid = tk::Widget::create("ttk::frame", parent);
  grid.pack({{"-anchor", "e"}});
  checks.clear();
  for (size_t i = 0; i < PRESETS.size(); ++i) {
    const SocialPreset& preset = PRESETS[i];
    tk::BoolVar ticked(preset.ticked);
    tk::Widget::create("ttk::checkbutton", grid, {{"-text", preset.label}, {"-variable", ticked.name()}})
        .grid({{"-row", static_cast<int>(i / 2)},
               {"-column", static_cast<int>(1 - i % 2)},
               {"-sticky", "e"},
               {"-padx", 10},
               {"-pady", 2}});
    checks.emplace_back(preset.label, ticked);
  }

  tk::Widget r = ui::row(parent);
  tk::Widget::create("ttk::label", r, {{"-text", "الطريقة:"}}).pack({{"-side", "right"}});
  mode.emplace(MODES[0]);
  mode_box = tk::Widget::create("ttk::combobox", r,
                                {{"-textvariable", mode->name()},
                                 {"-values", std::vector<std::string>(MODES.begin(), MODES.end())},
                                 {"-state", "readonly"},
                                 {"-width", 30},
                                 {"-justify", "right"}});
  mode_box.pack({{"-side", "right"}, {"-padx", 6}});

  tk::Widget actions = ui::row(parent);
  button = tk::Widget::create("ttk::button", actions,
                              {{"-text", "اعمل المقاسات"},
                               {"-style", "Accent.TButton"},
                               {"-command", app.command([this](const auto&) { run(); }, "run")}});
  button.pack({{"-side", "right"}});

  out = ui::result_box(parent, 5);
}

void SocialSizes::run() {
  std::vector<SocialPreset> presets;
  for (size_t i = 0; i < PRESETS.size(); ++i)
    if (checks[i].second.get()) presets.push_back(PRESETS[i]);
  const std::vector<std::string> files = list->files;
  if (files.empty() || presets.empty()) {
    tk::dialogs().warning(out, "تنبيه", "اختار صور ومقاس واحد على الأقل");
    return;
  }
  const std::string how = mode->get();
  const fs::path root = social_root(files.front());
  ui::set_text(out, "شغالين...");

  tk::Widget box = out;
  ui::run_bg<int>(
      out, [files, presets, how, root] { return write_social_sizes(files, presets, how, root); },
      [box, root](ui::Outcome<int> outcome) {
        if (!outcome.ok()) {
          ui::set_text(box, "حصل خطأ: " + outcome.error);
          return;
        }
        ui::set_text(box, "خلصنا ✔ " + std::to_string(*outcome.value) + " صورة في:\n" +
                              core::utf8_string(root));
        ui::open_path(root);
      });
}

}  // namespace kelvaro::tools
