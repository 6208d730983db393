// The background-removal model: one ONNX Runtime session on silueta.onnx for
// the whole process, fetched once into the data folder when the program does
// not carry it, and the cut-out it makes of a photo.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "imaging/image.h"

namespace Ort {
struct Session;
}

namespace kelvaro::model {

inline constexpr const char* MODEL_NAME = "silueta.onnx";

// Where the model is downloaded from, and the SHA-256 (hex) the download must
// have before it is used: the KELVARO_MODEL_URL and KELVARO_MODEL_SHA256
// environment variables when set (tests, mirrors), else the build's settings.
std::string MODEL_URL();
std::string MODEL_SHA256();

// The packaged model when a file or folder is there, else the data folder's
// copy (the data folder is made; the file need not exist).
std::string model_path();

// A failure of the download or of the model; the message is for people.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called on the downloading thread with the share received so far (0 to 1).
using Progress = std::function<void(double)>;

// The process-wide session, made on first use: the model is downloaded first
// when no file is at model_path(). One creation at a time: a caller that comes
// while another creates waits and takes the same result (the session, or the
// same failure). A failed creation leaves no session; the next call tries
// again. Throws ModelError (no runtime, download, wrong file, load).
Ort::Session& get_session(const Progress& progress = {});

// Whether the session exists yet. Safe from any thread.
bool session_exists();

// The photo in RGBA, same size: its colours (laid on white where it has
// alpha, grey expanded) and the model's foreground mask as alpha, times the
// photo's own alpha. The input is left as it is.
// Safe on several threads at once.
imaging::Image cut_out(const imaging::Image& image);

}  // namespace kelvaro::model
