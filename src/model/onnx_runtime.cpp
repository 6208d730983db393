#include "model/onnx_runtime.h"

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "model/background_model.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kelvaro::model {

namespace {

// The folder of the running program: the runtime library is installed beside
// it (and linked there in a build tree).
std::filesystem::path program_dir() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
#else
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
#endif
}

using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();

GetApiBase load_library() {
  const std::filesystem::path path = program_dir() / ONNXRUNTIME_LIBRARY_NAME;
#ifdef _WIN32
  // Its own folder first, for the DLLs it needs in turn.
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) throw ModelError("مش لاقيين ONNX Runtime: " + path.string());
  auto entry = reinterpret_cast<GetApiBase>(GetProcAddress(library, "OrtGetApiBase"));
#else
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw ModelError(std::string("مش لاقيين ONNX Runtime: ") + dlerror());
  auto entry = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
#endif
  // The library stays loaded for the rest of the process.
  if (entry == nullptr) throw ModelError("نسخة ONNX Runtime مش سليمة: " + path.string());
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
    env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "kelvaro");
  });
  return *env;
}

}  // namespace kelvaro::model
