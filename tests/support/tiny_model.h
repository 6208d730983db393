// The project's tiny ONNX models (tests/data/models, made by
// scripts/make_test_models.py) stand in for the real background-removal
// model: one is copied to where the program looks for the model.
#pragma once

#include <filesystem>
#include <string>

#include "core/folders.h"
#include "model/background_model.h"

namespace kelvaro::testing {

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
