#include "model/background_model.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "core/file_errors.h"
#include "core/folders.h"
#include "core/packaged.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/resample.h"
#include "model/onnx_runtime.h"
#include "model/session.h"
#include "net/http.h"
#include "platform/platform.h"

namespace kelvaro::model {

namespace fs = std::filesystem;

namespace {

constexpr int SIDE = 320;  // the model sees 320 x 320, whatever the photo
constexpr float MEAN[3] = {0.485f, 0.456f, 0.406f};
constexpr float DEVIATION[3] = {0.229f, 0.224f, 0.225f};

std::string setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModelError("مقدرناش نقرا الملف اللي اتحمّل");
  std::optional<platform::Sha256> digest;
  try {
    digest.emplace();
  } catch (const std::runtime_error& e) {
    std::cerr << "kelvaro: " << e.what() << "\n";
    throw ModelError("مقدرناش نتأكد من الملف اللي اتحمّل");
  }
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) digest->add(block.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw ModelError("مقدرناش نقرا الملف اللي اتحمّل");
  return digest->hex();
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Fetches the model to path through path + ".part". The file is moved into
// place only when its SHA-256 is the expected one: a model is code of a kind,
// so nothing else the network hands over is ever loaded. Whatever fails, the
// partial file is removed: a download is never resumed, so it is of no use.
void download(const fs::path& path, const Progress& progress) {
  fs::path part = path;
  part += ".part";
  try {
    net::http_download(MODEL_URL(), part, [&](long long received, long long total) {
      if (progress && total > 0) progress(std::min(1.0, static_cast<double>(received) / total));
    });
  } catch (const net::HttpFailure& e) {
    std::cerr << "kelvaro: model download from " << MODEL_URL() << ": " << e.detail << "\n";
    remove_quietly(part);
    throw ModelError("مقدرناش نحمّل الموديل: " + std::string(e.what()));
  }
  if (sha256_of(part) != lower(MODEL_SHA256())) {
    std::cerr << "kelvaro: the file from " << MODEL_URL() << " has another SHA-256 than " << MODEL_SHA256() << "\n";
    remove_quietly(part);
    throw ModelError("الملف اللي اتحمّل مش هو الموديل المطلوب");
  }
  // Placed by the one writer, so the model is on the disk before it has its
  // name, and a failure is said in Arabic.
  std::ifstream in(part, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const bool unread = in.bad();
  in.close();
  try {
    if (unread) throw ModelError("مقدرناش نقرا الملف اللي اتحمّل");
    core::write_file_atomic(path, bytes);
  } catch (const core::WriteError& e) {
    remove_quietly(part);
    throw ModelError(e.what());
  } catch (...) {
    remove_quietly(part);
    throw;
  }
  remove_quietly(part);
}

std::unique_ptr<LoadedSession> create(const Progress& progress) {
  onnx_env();  // no runtime, no point downloading
  fs::path path;
  try {
    path = core::utf8_path(model_path());  // makes the data folder
    if (!fs::exists(path)) download(path, progress);
  } catch (const fs::filesystem_error& e) {
    std::cerr << "kelvaro: model file: " << e.what() << "\n";
    throw ModelError("مقدرناش نجهّز مكان الموديل: " + core::file_error_text(e.code()));
  }
  return load_session(path);
}

// The one session of the process, never freed (workers may still be running
// it when the program ends).
SessionOnce& g_session = *new SessionOnce;

LoadedSession& loaded(const Progress& progress) {
  return g_session.get([&] { return create(progress); });
}

// The model's input: the photo squeezed to 320 x 320, divided by its own
// brightest sample, then standardised per channel, as planes R, G, B.
std::vector<float> input_tensor(const cv::Mat& small) {
  double brightest = 0;
  cv::minMaxLoc(small.reshape(1), nullptr, &brightest);
  const float divisor = std::max(static_cast<float>(brightest), 0.000001f);
  std::vector<float> planes(3 * SIDE * SIDE);
  for (int y = 0; y < SIDE; ++y) {
    const auto* row = small.ptr<uint8_t>(y);
    for (int x = 0; x < SIDE; ++x) {
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(row[x * 3 + c]) / divisor;
        planes[(c * SIDE + y) * SIDE + x] = (v - MEAN[c]) / DEVIATION[c];
      }
    }
  }
  return planes;
}

// Scores to 0..255, the lowest score 0 and the highest 255, truncated.
cv::Mat mask_of(const float* scores) {
  const auto [low, high] = std::minmax_element(scores, scores + SIDE * SIDE);
  const float lo = *low;
  const float range = std::max(*high - lo, 0.000001f);
  cv::Mat mask(SIDE, SIDE, CV_8UC1);
  auto* out = mask.ptr<uint8_t>();
  for (int i = 0; i < SIDE * SIDE; ++i) {
    const float v = (scores[i] - lo) / range * 255.0f;
    out[i] = v > 0 ? (v < 255.0f ? static_cast<uint8_t>(v) : 255) : 0;  // NaN gives 0
  }
  return mask;
}

}  // namespace

std::string MODEL_URL() { return setting("KELVARO_MODEL_URL", KELVARO_MODEL_URL_DEFAULT); }
std::string MODEL_SHA256() { return setting("KELVARO_MODEL_SHA256", KELVARO_MODEL_SHA256_DEFAULT); }

std::string model_path() {
  const fs::path packaged = core::resource({MODEL_NAME});
  std::error_code ec;
  if (fs::exists(packaged, ec)) return core::utf8_string(packaged);
  return core::utf8_string(core::data_path(MODEL_NAME));
}

Ort::Session& get_session(const Progress& progress) { return *loaded(progress).session; }

bool session_exists() { return g_session.exists(); }

imaging::Image cut_out(const imaging::Image& image) {
  LoadedSession& model = loaded({});
  // The model sees a transparent photo laid on white, never on the colour
  // its clear pixels store (often black, which it may take for a subject).
  const imaging::Image rgb = image.mode == imaging::Mode::RGB ? image : imaging::flatten(image, cv::Scalar::all(255));
  const imaging::Image small = imaging::resize(rgb, SIDE, SIDE, imaging::Filter::lanczos);

  std::vector<float> planes = input_tensor(small.pixels);
  cv::Mat grey;
  try {
    const std::array<int64_t, 4> shape = {1, 3, SIDE, SIDE};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, planes.data(), planes.size(),
                                                      shape.data(), shape.size());
    const char* input_name = model.input.c_str();
    std::vector<Ort::Value> outputs = model.session->Run(Ort::RunOptions{nullptr}, &input_name, &input, 1,
                                                        model.output_ptrs.data(), model.output_ptrs.size());

    // Batch 0, channel 0 of the first output: the 320 x 320 map of scores.
    const Ort::Value& first = outputs.at(0);
    const auto info = first.GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> dims = info.GetShape();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 4 ||
        dims[0] < 1 || dims[1] < 1 || dims[2] != SIDE || dims[3] != SIDE) {
      throw ModelError("الموديل رجّع نتيجة مش بالشكل المتوقع");
    }
    grey = mask_of(first.GetTensorData<float>());
  } catch (const Ort::Exception& e) {
    std::cerr << "kelvaro: the model failed on a photo: " << e.what() << "\n";
    throw ModelError("الموديل مقدرش يشتغل على الصورة");
  }

  imaging::Image mask{grey, imaging::Mode::L, {}};
  mask = imaging::resize(mask, rgb.width(), rgb.height(), imaging::Filter::lanczos);

  imaging::Image out;
  out.mode = imaging::Mode::RGBA;
  out.pixels = imaging::big_mat(rgb.height(), rgb.width(), CV_8UC4);
  const cv::Mat sources[] = {rgb.pixels, mask.pixels};
  const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  cv::mixChannels(sources, 2, &out.pixels, 1, pairs, 4);
  if (imaging::has_alpha(image.mode)) {
    // What was clear in the photo stays clear, whatever the model says.
    const imaging::Image own = image.mode == imaging::Mode::RGBA ? image : imaging::convert(image, imaging::Mode::RGBA);
    for (int y = 0; y < out.pixels.rows; ++y) {
      const uint8_t* from = own.pixels.ptr<uint8_t>(y);
      uint8_t* to = out.pixels.ptr<uint8_t>(y);
      for (int x = 0; x < out.pixels.cols; ++x) to[4 * x + 3] = static_cast<uint8_t>((to[4 * x + 3] * from[4 * x + 3] + 127) / 255);
    }
  }
  return out;
}

}  // namespace kelvaro::model
