#include "jobs/upscaler.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "core/folders.h"
#include "core/packaged.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/probe.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

int scale_of(std::string_view text) {
  for (size_t i = 0; i < SCALES.size(); ++i)
    if (text == SCALES[i]) return static_cast<int>(i) + 2;
  return 0;
}

int denoise_of(std::string_view text) {
  for (size_t i = 0; i < DENOISE.size(); ++i)
    if (text == DENOISE[i]) return DENOISE_H[i];
  return 0;
}

std::optional<fs::path> model_file() {
  // Both are formed first: asking for the data folder's makes the folder, so
  // a user looking for where to put the model finds it there.
  const fs::path candidates[] = {core::resource({model::UPSCALE_MODEL_NAME}),
                                 core::data_path(model::UPSCALE_MODEL_NAME)};
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

cv::Mat enhance_classical(const cv::Mat& rgb, const UpscaleSettings& settings) {
  // OpenCV's colour operations read B, G, R.
  cv::Mat picture;
  cv::cvtColor(rgb, picture, cv::COLOR_RGB2BGR);
  if (settings.denoise != 0) {
    cv::Mat clean;
    cv::fastNlMeansDenoisingColored(picture, clean, static_cast<float>(settings.denoise),
                                    static_cast<float>(settings.denoise), 7, 21);
    picture = clean;
  }
  const int target_w = settings.scale * rgb.cols, target_h = settings.scale * rgb.rows;
  while (picture.cols * 2 <= target_w) {
    cv::Mat doubled, detailed;
    cv::resize(picture, doubled, cv::Size(picture.cols * 2, picture.rows * 2), 0, 0, cv::INTER_LANCZOS4);
    cv::detailEnhance(doubled, detailed, 6, 0.12f);
    picture = detailed;
  }
  if (picture.cols != target_w) {
    cv::Mat exact;
    cv::resize(picture, exact, cv::Size(target_w, target_h), 0, 0, cv::INTER_LANCZOS4);
    picture = exact;
  }
  if (settings.sharp != 0) {
    const double amount = settings.sharp / 100.0;
    // Into the blurred copy: one picture of the output's size fewer at once.
    cv::Mat blurred;
    cv::GaussianBlur(picture, blurred, cv::Size(0, 0), 1.6);
    cv::addWeighted(picture, 1 + amount, blurred, -amount, 0, blurred);
    picture = blurred;
  }
  cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
  return picture;
}

imaging::Image enhance(const imaging::Image& image, const UpscaleSettings& settings,
                       const model::UpscaleModel* model) {
  const imaging::Image rgb = image.mode == imaging::Mode::RGB ? image : imaging::convert(image, imaging::Mode::RGB);
  imaging::Image out;
  out.mode = imaging::Mode::RGB;
  if (model == nullptr) {
    out.pixels = enhance_classical(rgb.pixels, settings);
    return out;
  }
  out.pixels = model->upscale_x4(rgb.pixels);
  if (settings.scale != 4) {
    cv::Mat reduced;
    cv::resize(out.pixels, reduced, cv::Size(settings.scale * rgb.width(), settings.scale * rgb.height()), 0, 0,
               cv::INTER_AREA);
    out.pixels = reduced;
  }
  return out;
}

long long enlarged_pixels(long long width, long long height, int scale, bool with_model) {
  const long long factor = with_model ? 4 : scale;
  return factor * factor * width * height;
}

void check_enlargement(long long width, long long height, int scale, bool with_model) {
  const long long pixels = enlarged_pixels(width, height, scale, with_model);
  if (pixels <= MAX_OUTPUT_PIXELS) return;
  auto megapixels = [](long long n) { return std::to_string(std::llround(static_cast<double>(n) / 1e6)); };
  const std::string limit = megapixels(MAX_OUTPUT_PIXELS);
  for (int smaller = scale - 1; smaller >= 2; --smaller) {
    if (enlarged_pixels(width, height, smaller, with_model) <= MAX_OUTPUT_PIXELS) {
      throw imaging::ImageError("الصورة كبيرة على التكبير ×" + std::to_string(scale) + ": الناتج هيبقى " +
                                megapixels(pixels) + " ميجابكسل وأقصى حاجة " + limit +
                                ". أكبر تكبير ينفع لها ×" + std::to_string(smaller));
    }
  }
  throw imaging::ImageError("الصورة كبيرة على أي تكبير: الناتج هيبقى " + megapixels(pixels) +
                            " ميجابكسل وأقصى حاجة " + limit);
}

fs::path upscaled_path(const fs::path& source, int scale) {
  fs::path out = source.parent_path() / source.stem();
  out += core::utf8_path(" - مكبرة " + std::to_string(scale) + "x.png");
  return out;
}

namespace {

// The size the header states, checked; nothing to check for a file whose
// header says nothing (the decoded size is checked then).
void check_header(const fs::path& source, const UpscaleSettings& settings, bool with_model) {
  const auto [width, height] = imaging::header_picture_size(source);
  if (width > 0 && height > 0) check_enlargement(width, height, settings.scale, with_model);
}

}  // namespace

fs::path upscale_photo(const fs::path& source, const UpscaleSettings& settings, const model::UpscaleModel* model,
                       const core::Sources& chosen, const fs::path& folder) {
  check_header(source, settings, model != nullptr);
  const imaging::Image photo = imaging::open_image(source);
  check_enlargement(photo.width(), photo.height(), settings.scale, model != nullptr);
  fs::path target = upscaled_path(source, settings.scale);
  if (!folder.empty()) target = folder / target.filename();
  const std::string png = imaging::encode_png(enhance(photo, settings, model));
  return chosen.write(target, png);
}

std::vector<fs::path> upscale_photos(const std::vector<std::string>& paths,
                                     const std::function<UpscaleSettings()>& settings,
                                     const model::UpscaleModel* model, std::atomic<int>& done) {
  const UpscaleSettings first = settings();
  for (const std::string& path : paths) check_header(core::utf8_path(path), first, model != nullptr);
  const core::Sources chosen = core::Sources::from_utf8(paths);
  std::vector<fs::path> outputs;
  for (const std::string& path : paths) {
    outputs.push_back(upscale_photo(core::utf8_path(path), settings(), model, chosen));
    done.fetch_add(1);
  }
  return outputs;
}

}  // namespace kelvaro::tools
