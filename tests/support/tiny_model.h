// The project's tiny ONNX models (tests/data/models, made by
// scripts/make_test_models.py) stand in for the real background-removal
// model: one is copied to where the program looks for the model.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/folders.h"
#include "model/background_model.h"
#include "platform/platform.h"

namespace kelvaro::testing {

// SHA-256 of bytes, or of a file's bytes, in lower-case hex.
inline std::string sha256_hex(const std::string& bytes) {
  platform::Sha256 digest;
  digest.add(bytes.data(), bytes.size());
  return digest.hex();
}
inline std::string sha256_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return sha256_hex(std::string((std::istreambuf_iterator<char>(in)), {}));
}

inline std::filesystem::path test_model(const std::string& name) {
  return std::filesystem::path(KELVARO_TEST_DATA) / "models" / name;
}

// Puts the named tiny model in the data folder as the model file. Use it under
// a temporary home (TempHomeTest), so the real data folder is never touched.
inline void install_tiny_model(const std::string& name = "mean.onnx") {
  std::filesystem::copy_file(test_model(name), core::data_path(model::MODEL_NAME),
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace kelvaro::testing
