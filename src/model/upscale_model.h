// The optional ×4 super-resolution model: any ONNX file that takes a float
// tensor 1 × 3 × h × w (R, G, B from 0 to 1, h and w up to 216) and gives as
// its first output's batch item 0 the 3 × 4h × 4w picture. A photo is run
// through it in overlapping tiles, so the model never sees more than 216 × 216
// pixels whatever the photo's size.
#pragma once

#include <filesystem>
#include <functional>

#include <opencv2/core.hpp>

#include "model/session.h"

namespace kelvaro::model {

inline constexpr const char* UPSCALE_MODEL_NAME = "upscale_x4.onnx";
// Each tile is TILE pixels square and is run with CONTEXT pixels of its
// neighbours around it, which are computed and dropped, so tiles join
// without seams from their borders.
inline constexpr int TILE = 192;
inline constexpr int CONTEXT = 12;

class UpscaleModel {
 public:
  explicit UpscaleModel(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

  // The 4H × 4W 8-bit RGB picture the model makes of rgb (H × W, CV_8UC3):
  // each tile's inner part is written straight into the 8-bit result, its
  // samples clipped to 0..1, × 255 and truncated, on helper threads while
  // the model runs the tiles that follow. The session is made on the
  // first call and shared by every later one, from any thread. When
  // model_seconds is given, the time spent inside the model's runs is added
  // to it; progress, when given, hears the share of tiles run after each.
  // Throws ModelError (the model fails to load or run, or gives another
  // shape than the contract's).
  cv::Mat upscale_x4(const cv::Mat& rgb, double* model_seconds = nullptr,
                     const std::function<void(double)>& progress = {}) const;

  bool session_exists() const { return session_.exists(); }

 private:
  std::filesystem::path file_;
  mutable SessionOnce session_;
};

}  // namespace kelvaro::model
