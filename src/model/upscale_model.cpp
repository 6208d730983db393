#include "model/upscale_model.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "imaging/image.h"
#include "model/background_model.h"

namespace kelvaro::model {

namespace {

// Clipped to 0..1, × 255, truncated; NaN gives 0.
inline uint8_t to_byte(float v) {
  return v > 0.0f ? (v < 1.0f ? static_cast<uint8_t>(v * 255.0f) : uint8_t{255}) : uint8_t{0};
}

// One row of the model's output, three planes of floats, as interleaved
// 8-bit R, G, B: sixteen pixels at a time where there are vector
// instructions. The result is written once, in place, with no planes of
// bytes in between: with a model that does little, this pass is most of the
// tiling's own cost.
void row_to_bytes(const float* r, const float* g, const float* b, uint8_t* out, int n) {
  int x = 0;
#if CV_SIMD128
  const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.0f), scale = cv::v_setall_f32(255.0f);
  auto four = [&](const float* p) {
    // max(v, 0) gives 0 for NaN: the second operand wins when either is NaN.
    return cv::v_trunc(cv::v_min(cv::v_max(cv::v_load(p), zero), one) * scale);
  };
  auto sixteen = [&](const float* p) {
    return cv::v_pack_u(cv::v_pack(four(p), four(p + 4)), cv::v_pack(four(p + 8), four(p + 12)));
  };
  for (; x + 16 <= n; x += 16) cv::v_store_interleave(out + 3 * x, sixteen(r + x), sixteen(g + x), sixteen(b + x));
#endif
  for (; x < n; ++x) {
    out[3 * x] = to_byte(r[x]);
    out[3 * x + 1] = to_byte(g[x]);
    out[3 * x + 2] = to_byte(b[x]);
  }
}

// Where a tile's inner part lies in the model's output (planes of out_w ×
// out_h) and in the result.
struct TilePlace {
  int oy, ox, inner_h, inner_w, out_h, out_w, ry, rx;
};

// A tile's inner part on its way into the 8-bit result, in bands of rows
// taken by whichever thread comes: a helper thread while the model runs the
// next tile, and the tiling thread itself for what is left when it needs the
// buffer back, so it never waits for a helper that got no processor.
class Placing {
 public:
  static constexpr int BAND = 32;

  Placing(const std::vector<float>& sr, const TilePlace& place, cv::Mat& result)
      : sr_(sr), place_(place), result_(result) {}

  void work() {
    const size_t out_plane = static_cast<size_t>(place_.out_h) * place_.out_w;
    for (int y0; (y0 = next_.fetch_add(BAND)) < place_.inner_h;) {
      for (int y = y0; y < std::min(y0 + BAND, place_.inner_h); ++y) {
        const float* r = sr_.data() + static_cast<size_t>(place_.oy + y) * place_.out_w + place_.ox;
        row_to_bytes(r, r + out_plane, r + 2 * out_plane, result_.ptr<uint8_t>(place_.ry + y) + 3 * place_.rx,
                     place_.inner_w);
      }
    }
  }

 private:
  const std::vector<float>& sr_;
  const TilePlace place_;
  cv::Mat& result_;
  std::atomic<int> next_{0};
};

// The tile being placed and its helper; finish() has it done.
struct PlacingTile {
  std::unique_ptr<Placing> placing;
  std::future<void> helper;

  void start(const std::vector<float>& sr, const TilePlace& place, cv::Mat& result) {
    placing = std::make_unique<Placing>(sr, place, result);
    try {
      helper = std::async(std::launch::async, [p = placing.get()] { p->work(); });
    } catch (const std::system_error&) {
      // No thread to be had: finish() does it all.
    }
  }
  void finish() {
    if (!placing) return;
    placing->work();
    if (helper.valid()) helper.get();
    placing.reset();
  }
  // On the way out after a failure: the helper must be done before the
  // buffers it reads go.
  ~PlacingTile() {
    if (helper.valid()) helper.wait();
  }
};

// 1/255 of each byte: the input's samples as the model takes them.
const std::array<float, 256>& unit_floats() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  return table;
}

}  // namespace

cv::Mat UpscaleModel::upscale_x4(const cv::Mat& rgb, double* model_seconds,
                                 const std::function<void(double)>& progress) const {
  CV_Assert(rgb.type() == CV_8UC3);
  // Hundreds of small runs with our own work between them: threads that spin
  // between runs take the cores that work needs (nine times the processor
  // time for a 12-megapixel photo, and slower).
  LoadedSession& model = session_.get([this] { return load_session(file_, Waiting::SLEEP); });
  const int H = rgb.rows, W = rgb.cols;
  cv::Mat result = imaging::big_mat(4 * H, 4 * W, CV_8UC3);
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const char* input_name = model.input.c_str();
  const std::array<float, 256>& unit = unit_floats();
  std::vector<float> planes;
  // Output buffers in turn: while the model runs one tile into one of them,
  // the tiles before are turned into bytes from the others on helper
  // threads. A run often keeps only one core busy, and the placing then hides
  // behind it instead of adding to it. A buffer is waited for only when its
  // turn comes again, two runs later, so a helper kept off the processor for
  // a while holds nothing up.
  constexpr int TURNS = 3;
  std::array<std::vector<float>, TURNS> sr;
  std::array<PlacingTile, TURNS> placing;  // declared after the buffers they read: done first on the way out
  int turn = 0;
  const int tiles = ((H + TILE - 1) / TILE) * ((W + TILE - 1) / TILE);
  int run = 0;

  for (int y0 = 0; y0 < H; y0 += TILE) {
    for (int x0 = 0; x0 < W; x0 += TILE, turn = (turn + 1) % TURNS) {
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
          r[x] = unit[row[3 * x]];
          g[x] = unit[row[3 * x + 1]];
          b[x] = unit[row[3 * x + 2]];
        }
      }

      // The output goes straight into a buffer of ours of the contract's
      // shape, kept from tile to tile: a model that gives another shape fails
      // its run.
      const int out_h = 4 * h, out_w = 4 * w;
      placing[turn].finish();
      std::vector<float>& out = sr[turn];
      out.resize(3 * static_cast<size_t>(out_h) * out_w);
      try {
        const std::array<int64_t, 4> shape = {1, 3, h, w};
        const std::array<int64_t, 4> out_shape = {1, 3, out_h, out_w};
        Ort::Value input =
            Ort::Value::CreateTensor<float>(memory, planes.data(), planes.size(), shape.data(), shape.size());
        Ort::Value output =
            Ort::Value::CreateTensor<float>(memory, out.data(), out.size(), out_shape.data(), out_shape.size());
        const auto start = std::chrono::steady_clock::now();
        model.session->Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, model.output_ptrs.data(), &output, 1);
        if (model_seconds != nullptr)
          *model_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } catch (const Ort::Exception& e) {
        std::cerr << "kelvaro: the upscaling model failed on a " << w << "x" << h << " tile (wanted 3x" << out_h
                  << "x" << out_w << " out): " << e.what() << "\n";
        throw ModelError("موديل التكبير مقدرش يشتغل على الصورة، أو مبيكبّرش ×4");
      }

      // The inner part, into the 8-bit result at (4 × x0, 4 × y0).
      const TilePlace place = {4 * (y0 - ya), 4 * (x0 - xa), 4 * std::min(TILE, H - y0), 4 * std::min(TILE, W - x0),
                               out_h, out_w, 4 * y0, 4 * x0};
      placing[turn].start(out, place, result);
      if (progress) progress(static_cast<double>(++run) / tiles);
    }
  }
  for (PlacingTile& p : placing) p.finish();
  return result;
}

}  // namespace kelvaro::model
