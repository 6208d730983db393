#include "model/upscale_model.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <vector>

#include "imaging/image.h"
#include "model/background_model.h"

namespace kelvaro::model {

namespace {

// Clipped to 0..1, × 255, truncated; NaN gives 0.
inline uint8_t to_byte(float v) {
  return v > 0.0f ? (v < 1.0f ? static_cast<uint8_t>(v * 255.0f) : uint8_t{255}) : uint8_t{0};
}

}  // namespace

cv::Mat UpscaleModel::upscale_x4(const cv::Mat& rgb, double* model_seconds) const {
  CV_Assert(rgb.type() == CV_8UC3);
  LoadedSession& model = session_.get([this] { return load_session(file_); });
  const int H = rgb.rows, W = rgb.cols;
  cv::Mat result = imaging::big_mat(4 * H, 4 * W, CV_8UC3);
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const char* input_name = model.input.c_str();
  std::vector<float> planes;

  for (int y0 = 0; y0 < H; y0 += TILE) {
    for (int x0 = 0; x0 < W; x0 += TILE) {
      const int ya = std::max(0, y0 - CONTEXT), yb = std::min(H, y0 + TILE + CONTEXT);
      const int xa = std::max(0, x0 - CONTEXT), xb = std::min(W, x0 + TILE + CONTEXT);
      const int h = yb - ya, w = xb - xa;
      const size_t plane = static_cast<size_t>(h) * w;
      planes.resize(3 * plane);
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = rgb.ptr<uint8_t>(ya + y) + 3 * xa;
        float* r = planes.data() + static_cast<size_t>(y) * w;
        float* g = r + plane;
        float* b = g + plane;
        for (int x = 0; x < w; ++x) {
          r[x] = row[3 * x] / 255.0f;
          g[x] = row[3 * x + 1] / 255.0f;
          b[x] = row[3 * x + 2] / 255.0f;
        }
      }

      std::vector<Ort::Value> outputs;
      try {
        const std::array<int64_t, 4> shape = {1, 3, h, w};
        Ort::Value input =
            Ort::Value::CreateTensor<float>(memory, planes.data(), planes.size(), shape.data(), shape.size());
        const auto start = std::chrono::steady_clock::now();
        outputs = model.session->Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, model.output_ptrs.data(),
                                     model.output_ptrs.size());
        if (model_seconds != nullptr)
          *model_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } catch (const Ort::Exception& e) {
        std::cerr << "kelvaro: the upscaling model failed on a " << w << "x" << h << " tile: " << e.what() << "\n";
        throw ModelError("موديل التكبير مقدرش يشتغل على الصورة");
      }
      const Ort::Value& first = outputs.at(0);
      const auto info = first.GetTensorTypeAndShapeInfo();
      const std::vector<int64_t> dims = info.GetShape();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 4 || dims[0] < 1 ||
          dims[1] != 3 || dims[2] != 4 * h || dims[3] != 4 * w) {
        std::cerr << "kelvaro: the upscaling model gave another shape than 1x3x" << 4 * h << "x" << 4 * w << "\n";
        throw ModelError("موديل التكبير رجّع نتيجة مش ×4");
      }

      // The inner part, straight into the 8-bit result.
      const float* data = first.GetTensorData<float>();
      const size_t out_plane = static_cast<size_t>(4 * h) * (4 * w);
      const int inner_h = 4 * std::min(TILE, H - y0), inner_w = 4 * std::min(TILE, W - x0);
      const int oy = 4 * (y0 - ya), ox = 4 * (x0 - xa);
      for (int y = 0; y < inner_h; ++y) {
        const float* r = data + static_cast<size_t>(oy + y) * (4 * w) + ox;
        const float* g = r + out_plane;
        const float* b = g + out_plane;
        uint8_t* out = result.ptr<uint8_t>(4 * y0 + y) + 3 * (4 * x0);
        for (int x = 0; x < inner_w; ++x) {
          out[3 * x] = to_byte(r[x]);
          out[3 * x + 1] = to_byte(g[x]);
          out[3 * x + 2] = to_byte(b[x]);
        }
      }
    }
  }
  return result;
}

}  // namespace kelvaro::model
