#include "model/upscale_model.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <opencv2/core.hpp>

#include "imaging/image.h"
#include "model/background_model.h"

namespace kelvaro::model {

namespace {

// Clipped to 0..1, × 255, truncated; NaN gives 0.
inline uint8_t to_byte(float v) {
  return v > 0.0f ? (v < 1.0f ? static_cast<uint8_t>(v * 255.0f) : uint8_t{255}) : uint8_t{0};
}

// to_byte over a row. Sixteen at a time where SSE2 is there: this and the
// interleaving are the tiling's main cost beside the model's own run.
void to_bytes(const float* in, uint8_t* out, int n) {
  int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f);
  auto four = [&](const float* p) {
    // max(v, 0) gives 0 for NaN: the second operand wins when either is NaN.
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one);
    return _mm_cvttps_epi32(_mm_mul_ps(v, scale));
  };
  for (; x + 16 <= n; x += 16) {
    const __m128i low = _mm_packs_epi32(four(in + x), four(in + x + 4));
    const __m128i high = _mm_packs_epi32(four(in + x + 8), four(in + x + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
  }
#endif
  for (; x < n; ++x) out[x] = to_byte(in[x]);
}

}  // namespace

cv::Mat UpscaleModel::upscale_x4(const cv::Mat& rgb, double* model_seconds) const {
  CV_Assert(rgb.type() == CV_8UC3);
  LoadedSession& model = session_.get([this] { return load_session(file_); });
  const int H = rgb.rows, W = rgb.cols;
  cv::Mat result = imaging::big_mat(4 * H, 4 * W, CV_8UC3);
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const char* input_name = model.input.c_str();
  std::vector<float> planes, sr;
  cv::Mat bytes[3];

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

      // The output goes straight into a buffer of ours of the contract's
      // shape, kept from tile to tile: a model that gives another shape fails
      // its run.
      const int out_h = 4 * h, out_w = 4 * w;
      const size_t out_plane = static_cast<size_t>(out_h) * out_w;
      sr.resize(3 * out_plane);
      try {
        const std::array<int64_t, 4> shape = {1, 3, h, w};
        const std::array<int64_t, 4> out_shape = {1, 3, out_h, out_w};
        Ort::Value input =
            Ort::Value::CreateTensor<float>(memory, planes.data(), planes.size(), shape.data(), shape.size());
        Ort::Value output =
            Ort::Value::CreateTensor<float>(memory, sr.data(), sr.size(), out_shape.data(), out_shape.size());
        const auto start = std::chrono::steady_clock::now();
        model.session->Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, model.output_ptrs.data(), &output, 1);
        if (model_seconds != nullptr)
          *model_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } catch (const Ort::Exception& e) {
        std::cerr << "kelvaro: the upscaling model failed on a " << w << "x" << h << " tile (wanted 3x" << out_h
                  << "x" << out_w << " out): " << e.what() << "\n";
        throw ModelError("موديل التكبير مقدرش يشتغل على الصورة، أو مبيكبّرش ×4");
      }

      // The inner part, straight into the 8-bit result: each plane to bytes,
      // then the three interleaved into their place.
      const int inner_h = 4 * std::min(TILE, H - y0), inner_w = 4 * std::min(TILE, W - x0);
      const int oy = 4 * (y0 - ya), ox = 4 * (x0 - xa);
      for (int c = 0; c < 3; ++c) {
        bytes[c].create(inner_h, inner_w, CV_8UC1);
        const float* plane = sr.data() + c * out_plane;
        for (int y = 0; y < inner_h; ++y)
          to_bytes(plane + static_cast<size_t>(oy + y) * out_w + ox, bytes[c].ptr<uint8_t>(y), inner_w);
      }
      cv::Mat place = result(cv::Rect(4 * x0, 4 * y0, inner_w, inner_h));
      cv::merge(bytes, 3, place);
    }
  }
  return result;
}

}  // namespace kelvaro::model
