// The upscaler: enlarges photos ×2, ×3 or ×4 and makes them clearer, through
// the optional ×4 model when the user has placed one, else through OpenCV
// (denoising, Lanczos doublings with detail enhancement, an unsharp mask).
// Each result is a PNG beside its source.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "core/outputs.h"
#include "imaging/image.h"
#include "model/upscale_model.h"

namespace kelvaro::tools {

// The factors and the denoising strengths as the page lists them.
inline constexpr std::array<const char*, 3> SCALES = {"×2", "×3", "×4"};
inline constexpr std::array<const char*, 3> DENOISE = {"لا", "خفيف", "قوي"};
// h and hColor of the colour denoiser for each of DENOISE.
inline constexpr std::array<int, 3> DENOISE_H = {0, 5, 10};
inline constexpr int SHARP_DEFAULT = 60, SHARP_MAX = 150;
// The largest picture an enlargement may make: the ×4 of a 12-megapixel
// photo (192 megapixels, 576 MB) fits, a larger one is refused before any
// work rather than exhausting memory half-way.
inline constexpr long long MAX_OUTPUT_PIXELS = 250'000'000;

struct UpscaleSettings {
  int scale = 2;      // 2, 3 or 4
  int denoise = 5;    // h of the denoiser, 0 for none
  int sharp = SHARP_DEFAULT;  // unsharp-mask amount in per cent, 0 for none
  bool operator==(const UpscaleSettings&) const = default;
};

// The factor of "×2" and the like: the number after the first character; 0
// for anything else.
int scale_of(std::string_view text);
// h for one of DENOISE; 0 for anything else.
int denoise_of(std::string_view text);

// The optional model: the packaged file when something is there, else the
// data folder's (the data folder is made whenever this is asked), or nothing
// when neither exists.
std::optional<std::filesystem::path> model_file();

// OpenCV's detail enhancement (sigma_s 6, sigma_r 0.12) of an 8-bit B, G, R
// picture, the same pixels as one cv::detailEnhance of the whole, worked out
// in bands of rows on several cores with the bands in flight holding at most
// budget bytes. The one call runs on one core and holds about 100 bytes per
// pixel (5 GB for the 48 megapixels of a doubled 12-megapixel photo).
// Its filter passes along rows and along columns, and what a row passes on to
// the next falls by a factor of at least 0.76 per row, so a band enhanced
// with DETAIL_MARGIN rows of the picture above and below it comes out as in
// the whole (0.76^64 is below a float's precision).
// progress, when given, hears the share of bands done as each ends, one
// call at a time.
inline constexpr int DETAIL_MARGIN = 64;
inline constexpr size_t DETAIL_BYTES_PER_PIXEL = 100;
cv::Mat detail_enhance(const cv::Mat& bgr, size_t budget, const std::function<void(double)>& progress = {});

// OpenCV's colour denoising with h (templates of 7, search of 21) of an 8-bit
// B, G, R picture, the same pixels as one cv::fastNlMeansDenoisingColored of
// the whole, worked out in bands of rows one after another so that progress
// hears of each (a 12-megapixel photo takes most of a minute). A pixel's
// result depends on the pixels within DENOISE_MARGIN of it, so bands denoised
// with that many rows of the picture above and below them come out as in
// the whole.
inline constexpr int DENOISE_TEMPLATE = 7, DENOISE_SEARCH = 21;
inline constexpr int DENOISE_MARGIN = DENOISE_SEARCH / 2 + DENOISE_TEMPLATE / 2;
cv::Mat denoise(const cv::Mat& bgr, int h, const std::function<void(double)>& progress = {});
// What the classical path lets detail enhancement hold: 2 GiB, or a quarter
// of the machine's memory when that is less.
size_t detail_budget();

// The classical path on 8-bit RGB: denoising with h (templates of 7, search
// of 21) unless h is 0, doubling with Lanczos while twice the width fits the
// target, each doubling followed by detail enhancement (6, 0.12), a Lanczos
// resize to the exact size when one is left, then picture × (1 + a) − blur ×
// a with a = sharp / 100 and a Gaussian blur of sigma 1.6, unless sharp is 0.
// progress, when given, hears the share done (0 to 1, never going back) as
// each band of the denoising and of each detail enhancement ends.
cv::Mat enhance_classical(const cv::Mat& rgb, const UpscaleSettings& settings,
                          const std::function<void(double)>& progress = {});

// The enlarged RGB picture for settings: through model when given (its ×4,
// reduced with area interpolation for ×2 and ×3; denoising and sharpness
// unused), else the classical path. Alpha is dropped, grey expanded.
// progress hears the share done by band, or by tile of the model.
imaging::Image enhance(const imaging::Image& image, const UpscaleSettings& settings,
                       const model::UpscaleModel* model, const std::function<void(double)>& progress = {});

// The pixels the largest picture of an enlargement of a width × height photo
// holds: the result, or on the model path the ×4 made before any reduction.
long long enlarged_pixels(long long width, long long height, int scale, bool with_model);

// Throws ImageError with an Arabic message naming the largest factor that
// fits (or saying that none does) when the enlargement would go over
// MAX_OUTPUT_PIXELS.
void check_enlargement(long long width, long long height, int scale, bool with_model);

// source without its extension, then " - مكبرة {scale}x.png".
std::filesystem::path upscaled_path(const std::filesystem::path& source, int scale);

// Opens source upright, checks its size, enlarges it and writes the PNG to
// upscaled_path through chosen (core::Sources::write), in folder instead of
// beside the source when one is given. Returns the path written. Throws.
// progress hears how far the enlargement is, as enhance reports it.
std::filesystem::path upscale_photo(const std::filesystem::path& source, const UpscaleSettings& settings,
                                    const model::UpscaleModel* model, const core::Sources& chosen = {},
                                    const std::filesystem::path& folder = {},
                                    const std::function<void(double)>& progress = {});

// The batch: first every photo whose header states its size is checked, so a
// photo too large is refused before any is enlarged; then each is done in
// order with the settings read afresh (a change during the batch applies to
// the photos that follow), done counting the photos finished. The first
// failure ends the batch and is thrown; what was written stays. progress,
// when given, hears the batch's share done (0 to 1, never going back) band
// by band within each photo, each photo an equal part.
std::vector<std::filesystem::path> upscale_photos(const std::vector<std::string>& paths,
                                                  const std::function<UpscaleSettings()>& settings,
                                                  const model::UpscaleModel* model, std::atomic<int>& done,
                                                  const std::function<void(double)>& progress = {});

}  // namespace kelvaro::tools
