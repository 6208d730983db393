#include "jobs/upscaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <system_error>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "core/folders.h"
#include "core/format.h"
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

cv::Mat detail_enhance(const cv::Mat& bgr, size_t budget, const std::function<void(double)>& progress) {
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
    if (progress) progress(1.0);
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
  // Bands end on several threads; each is told in turn.
  std::mutex telling;
  int finished = 0;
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
        if (!progress) return;
        const std::lock_guard<std::mutex> lock(telling);
        progress(static_cast<double>(++finished) / bands);
      });
  return out;
}

cv::Mat denoise(const cv::Mat& bgr, int h, const std::function<void(double)>& progress) {
  CV_Assert(bgr.type() == CV_8UC3);
  const int rows = bgr.rows;
  // Bands many times the margin high, so the rows denoised twice add little
  // (under 7%), while a photo still goes in steps the bar can show. Each
  // band uses every core on its own.
  const int bands = std::max(1, rows / (32 * DENOISE_MARGIN));
  cv::Mat out(bgr.size(), bgr.type());
  for (int band = 0; band < bands; ++band) {
    const int y0 = static_cast<int>(static_cast<long long>(rows) * band / bands);
    const int y1 = static_cast<int>(static_cast<long long>(rows) * (band + 1) / bands);
    const int from = std::max(0, y0 - DENOISE_MARGIN), to = std::min(rows, y1 + DENOISE_MARGIN);
    cv::Mat clean;
    cv::fastNlMeansDenoisingColored(bgr.rowRange(from, to), clean, static_cast<float>(h), static_cast<float>(h),
                                    DENOISE_TEMPLATE, DENOISE_SEARCH);
    clean.rowRange(y0 - from, y1 - from).copyTo(out.rowRange(y0, y1));
    if (progress) progress(static_cast<double>(band + 1) / bands);
  }
  return out;
}

cv::Mat enhance_classical(const cv::Mat& rgb, const UpscaleSettings& settings,
                          const std::function<void(double)>& progress) {
  const int target_w = settings.scale * rgb.cols, target_h = settings.scale * rgb.rows;
  // Each stage's part of the whole, by what it costs per pixel of the photo:
  // denoising about ten times what detail enhancement costs per pixel it
  // works on, and that is four times the photo's pixels at each doubling.
  // The resizing and sharpening cost little beside them.
  const double denoise_cost = settings.denoise != 0 ? 10.0 : 0.0;
  double total = denoise_cost;
  for (long long w = rgb.cols; w * 2 <= target_w; w *= 2) total += static_cast<double>(w * w * 4) / rgb.cols / rgb.cols;
  double before = 0;  // the cost of the stages done
  auto stage = [&](double cost) {
    std::function<void(double)> part;
    if (progress && total > 0) part = [&progress, start = before, cost, total](double f) { progress((start + f * cost) / total); };
    before += cost;
    return part;
  };

  // OpenCV's colour operations read B, G, R.
  cv::Mat picture;
  cv::cvtColor(rgb, picture, cv::COLOR_RGB2BGR);
  if (settings.denoise != 0) picture = denoise(picture, settings.denoise, stage(denoise_cost));
  while (picture.cols * 2 <= target_w) {
    cv::Mat doubled;
    cv::resize(picture, doubled, cv::Size(picture.cols * 2, picture.rows * 2), 0, 0, cv::INTER_LANCZOS4);
    const double cost = static_cast<double>(doubled.cols) * doubled.cols / rgb.cols / rgb.cols;
    picture = cv::Mat();  // the doubled picture is all that is needed now
    picture = detail_enhance(doubled, detail_budget(), stage(cost));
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
  if (progress) progress(1.0);
  return picture;
}

imaging::Image enhance(const imaging::Image& image, const UpscaleSettings& settings,
                       const model::UpscaleModel* model, const std::function<void(double)>& progress) {
  const imaging::Image rgb = image.mode == imaging::Mode::RGB ? image : imaging::convert(image, imaging::Mode::RGB);
  imaging::Image out;
  out.mode = imaging::Mode::RGB;
  if (model == nullptr) {
    out.pixels = enhance_classical(rgb.pixels, settings, progress);
    return out;
  }
  out.pixels = model->upscale_x4(rgb.pixels, nullptr, progress);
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
  const std::string limit = core::money(static_cast<double>(MAX_OUTPUT_PIXELS) / 1e6);
  // Whole megapixels, unless they would round to the limit itself ("250
  // megapixels, and the most is 250"): then tenths, rounded up, which stay
  // over it.
  auto megapixels = [](long long n) {
    const double mp = static_cast<double>(n) / 1e6;
    const double shown = std::round(mp) > static_cast<double>(MAX_OUTPUT_PIXELS) / 1e6 ? std::round(mp)
                                                                                         : std::ceil(mp * 10) / 10;
    return core::money(shown);
  };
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
                       const core::Sources& chosen, const fs::path& folder,
                       const std::function<void(double)>& progress) {
  check_header(source, settings, model != nullptr);
  const imaging::Image photo = imaging::open_image(source);
  check_enlargement(photo.width(), photo.height(), settings.scale, model != nullptr);
  fs::path target = upscaled_path(source, settings.scale);
  if (!folder.empty()) target = folder / target.filename();
  const std::string png = imaging::encode_png(enhance(photo, settings, model, progress));
  return chosen.write(target, png);
}

std::vector<fs::path> upscale_photos(const std::vector<std::string>& paths,
                                     const std::function<UpscaleSettings()>& settings,
                                     const model::UpscaleModel* model, std::atomic<int>& done,
                                     const std::function<void(double)>& progress) {
  const UpscaleSettings first = settings();
  for (const std::string& path : paths) check_header(core::utf8_path(path), first, model != nullptr);
  const core::Sources chosen = core::Sources::from_utf8(paths);
  std::vector<fs::path> outputs;
  const double count = static_cast<double>(paths.size());
  for (const std::string& path : paths) {
    const double before = static_cast<double>(outputs.size());
    std::function<void(double)> part;
    if (progress) part = [&progress, before, count](double f) { progress((before + f) / count); };
    outputs.push_back(upscale_photo(core::utf8_path(path), settings(), model, chosen, {}, part));
    done.fetch_add(1);
    if (progress) progress(static_cast<double>(outputs.size()) / count);
  }
  return outputs;
}

}  // namespace kelvaro::tools
