#include "model/onnx_runtime.h"

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "core/packaged.h"
#include "core/utf8_path.h"
#include "model/background_model.h"
#include "platform/platform.h"

namespace kelvaro::model {

namespace {

using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();

GetApiBase load_library() {
  // The runtime library is installed beside the program (and linked there in
  // a build tree), or in the prefix's lib/kelvaro.
  const std::filesystem::path path =
      core::private_library_for(platform::program_dir(), ONNXRUNTIME_LIBRARY_NAME);
  std::string why;
  void* library = platform::load_library(path, why);
  if (library == nullptr) {
    std::cerr << "kelvaro: cannot load " << core::utf8_string(path) << ": " << why << "\n";
    throw ModelError("مش لاقيين ONNX Runtime: " + core::utf8_string(path));
  }
  auto entry = reinterpret_cast<GetApiBase>(platform::library_symbol(library, "OrtGetApiBase"));
  // The library stays loaded for the rest of the process.
  if (entry == nullptr) throw ModelError("نسخة ONNX Runtime مش سليمة: " + core::utf8_string(path));
  return entry;
}

}  // namespace

Ort::Env& onnx_env() {
  static std::once_flag once;
  static Ort::Env* env = nullptr;
  std::call_once(once, [] {
    const OrtApi* api = load_library()()->GetApi(ORT_API_VERSION);
    if (api == nullptr) throw ModelError("نسخة ONNX Runtime قديمة: محتاجين 1.21 أو أحدث");
    Ort::InitApi(api);
    // Never destroyed: sessions may still be running on worker threads at exit.
    try {
      env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "kelvaro");
    } catch (const Ort::Exception& e) {
      std::cerr << "kelvaro: ONNX Runtime cannot start: " << e.what() << "\n";
      throw ModelError("مقدرناش نشغّل ONNX Runtime");
    }
  });
  return *env;
}

}  // namespace kelvaro::model
