#include "jobs/upscaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <system_error>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "core/folders.h"
#include "core/packaged.h"
#include "core/utf8_path.h"
#include "core/workers.h"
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

namespace {

constexpr float DETAIL_SIGMA_S = 6, DETAIL_SIGMA_R = 0.12f;

}  // namespace

size_t detail_budget() { return core::memory_budget(size_t{2} << 30); }

cv::Mat detail_enhance(const cv::Mat& bgr, size_t budget) {
  CV_Assert(bgr.type() == CV_8UC3);
  const int rows = bgr.rows;
  const size_t row_bytes = static_cast<size_t>(bgr.cols) * DETAIL_BYTES_PER_PIXEL;
  // Rows all bands in flight may hold, margins included. With n bands at once
  // each has budget_rows / n rows, of which 2 × margin are redone by its
  // neighbours; n = budget_rows / (4 × margin) gets the most done at once.
  const long long budget_rows = std::max<long long>(1, static_cast<long long>(budget / std::max<size_t>(1, row_bytes)));
  const int at_once = static_cast<int>(std::clamp<long long>(budget_rows / (4 * DETAIL_MARGIN), 1, core::core_count()));
  const int inner = static_cast<int>(std::max<long long>(
      2 * DETAIL_MARGIN, std::min<long long>(budget_rows / at_once - 2 * DETAIL_MARGIN, (rows + at_once - 1) / at_once)));
  const int bands = (rows + inner - 1) / inner;
  cv::Mat out;
  if (bands <= 1 || rows < 4 * DETAIL_MARGIN) {
    cv::detailEnhance(bgr, out, DETAIL_SIGMA_S, DETAIL_SIGMA_R);
    return out;
  }
  // OpenCV makes its Lab tables on the first conversion without a guard:
  // bands that start together would each make them, and all but one set
  // would be lost. Made here first, once.
  static std::once_flag lab_tables;
  std::call_once(lab_tables, [] {
    cv::Mat one(1, 1, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)), lab, back;
    cv::cvtColor(one, lab, cv::COLOR_BGR2Lab);
    cv::cvtColor(lab, back, cv::COLOR_Lab2BGR);
  });
  out.create(bgr.size(), bgr.type());
  auto span = [&](int band) {
    const int y0 = band * inner, y1 = std::min(rows, y0 + inner);
    return std::array<int, 4>{std::max(0, y0 - DETAIL_MARGIN), y0, y1, std::min(rows, y1 + DETAIL_MARGIN)};
  };
  core::parallel_for_within(
      bands, [&](int band) { const auto s = span(band); return static_cast<size_t>(s[3] - s[0]) * row_bytes; }, budget,
      [&](int band) {
        const auto [from, y0, y1, to] = span(band);
        cv::Mat enhanced;
        cv::detailEnhance(bgr.rowRange(from, to), enhanced, DETAIL_SIGMA_S, DETAIL_SIGMA_R);
        enhanced.rowRange(y0 - from, y1 - from).copyTo(out.rowRange(y0, y1));
      });
  return out;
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
    cv::Mat doubled;
    cv::resize(picture, doubled, cv::Size(picture.cols * 2, picture.rows * 2), 0, 0, cv::INTER_LANCZOS4);
    picture = cv::Mat();  // the doubled picture is all that is needed now
    picture = detail_enhance(doubled, detail_budget());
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
