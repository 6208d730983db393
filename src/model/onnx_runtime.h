// ONNX Runtime, loaded from the programs' folder the first time a model is
// needed.
#pragma once

namespace Ort {
struct Env;
}

namespace kelvaro::model {

// Loads the runtime library once and returns the process's one environment.
// Throws ModelError when the library is missing or too old.
Ort::Env& onnx_env();

}  // namespace kelvaro::model
