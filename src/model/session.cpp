/*
 * Opens a model file as an ONNX Runtime session with its input and output names, and lets many
 * threads share one such session. Once the session is published, callers get it without locking.
 * Before that, the first caller runs the creation while the others sleep until its outcome is
 * recorded.
 */
#include "model/session.h"

#include <onnxruntime_cxx_api.h>

#include <iostream>

#include "core/utf8_path.h"
#include "model/background_model.h"
#include "model/onnx_runtime.h"

namespace kelvaro::model {

std::unique_ptr<LoadedSession> load_session(const std::filesystem::path& path, Waiting waiting) {
  // Comes first because it sets up the API table that the Ort calls below go through.
  Ort::Env& env = onnx_env();
  auto loaded = std::make_unique<LoadedSession>();
  try {
    Ort::SessionOptions options;
    if (waiting == Waiting::SLEEP) options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    loaded->session = std::make_unique<Ort::Session>(env, path.c_str(), options);
  } catch (const Ort::Exception& e) {
    std::cerr << "kelvaro: cannot load " << core::utf8_string(path) << ": " << e.what() << "\n";
    throw ModelError("مقدرناش نفتح الموديل: الملف بايظ أو مش بالشكل المطلوب");
  }
  Ort::Session& session = *loaded->session;
  if (session.GetInputCount() < 1 || session.GetOutputCount() < 1) throw ModelError("الموديل مالوش مدخل أو مخرج");
  Ort::AllocatorWithDefaultOptions allocator;
  loaded->input = session.GetInputNameAllocated(0, allocator).get();
  for (size_t i = 0; i < session.GetOutputCount(); ++i)
    loaded->outputs.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
  // Taken only once outputs has stopped growing: a reallocation moves the strings, and a short
  // name stored inside its string would leave a dangling pointer.
  for (const auto& name : loaded->outputs) loaded->output_ptrs.push_back(name.c_str());
  return loaded;
}

SessionOnce::~SessionOnce() { delete made_.load(std::memory_order_acquire); }

LoadedSession& SessionOnce::get(const std::function<std::unique_ptr<LoadedSession>()>& make) {
  if (LoadedSession* l = made_.load(std::memory_order_acquire)) return *l;
  std::unique_lock lock(mutex_);
  if (LoadedSession* l = made_.load(std::memory_order_acquire)) return *l;
  if (attempt_) {
    // Keeps the attempt alive: its creator clears attempt_ before waking anyone, and a later
    // caller may already have begun another.
    std::shared_ptr<Attempt> attempt = attempt_;
    created_.wait(lock, [&] { return attempt->done; });
    if (attempt->error) std::rethrow_exception(attempt->error);
    return *made_.load(std::memory_order_acquire);
  }
  auto attempt = std::make_shared<Attempt>();
  attempt_ = attempt;
  lock.unlock();

  // Made without the lock held: a download may take minutes, and the waiters
  // sleep on the condition meanwhile.
  std::unique_ptr<LoadedSession> made;
  std::exception_ptr error;
  try {
    made = make();
  } catch (...) {
    error = std::current_exception();
  }

  lock.lock();
  LoadedSession* raw = made.release();
  // Stored before attempt_ is cleared, so the next caller to lock finds the session or, after a
  // failure, starts afresh.
  if (raw) made_.store(raw, std::memory_order_release);
  attempt->error = error;
  attempt->done = true;
  attempt_.reset();
  lock.unlock();
  created_.notify_all();
  if (error) std::rethrow_exception(error);
  return *raw;
}

}  // namespace kelvaro::model
