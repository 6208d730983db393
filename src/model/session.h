// One ONNX Runtime session made on first use and then shared by every thread
// that runs it: a batch worker and the UI thread may both ask for it at the
// same moment, and only one session is made.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ort {
struct Session;
}

namespace kelvaro::model {

// A loaded session with the names it is run by: its first input, and every
// output (the runtime wants them as C strings).
struct LoadedSession {
  std::unique_ptr<Ort::Session> session;
  std::string input;
  std::vector<std::string> outputs;
  std::vector<const char*> output_ptrs;
};

// How the runtime's threads wait between the parallel parts of a run and
// between runs: spinning (the runtime's default, the quickest answer to one
// large run) or asleep (for many small runs with work of ours in between,
// which spinning threads would keep off the cores).
enum class Waiting { SPIN, SLEEP };

// The model file at path on the CPU, everything else as the runtime sets it.
// Throws ModelError (no runtime, no inputs or outputs, a file the runtime
// cannot load).
std::unique_ptr<LoadedSession> load_session(const std::filesystem::path& path, Waiting waiting = Waiting::SPIN);

// The guarded creation. One creation at a time: a caller that comes while
// another creates waits and takes the same outcome (the session, or the same
// failure). A failed creation leaves no session; the next call tries again.
class SessionOnce {
 public:
  SessionOnce() = default;
  SessionOnce(const SessionOnce&) = delete;
  SessionOnce& operator=(const SessionOnce&) = delete;
  ~SessionOnce();

  // The session, made by make when there is none yet. Rethrows what make threw.
  LoadedSession& get(const std::function<std::unique_ptr<LoadedSession>()>& make);
  // Whether it exists yet. Safe from any thread.
  bool exists() const { return made_.load(std::memory_order_acquire) != nullptr; }

 private:
  struct Attempt {
    bool done = false;
    std::exception_ptr error;
  };
  std::atomic<LoadedSession*> made_{nullptr};
  std::mutex mutex_;
  std::condition_variable created_;
  std::shared_ptr<Attempt> attempt_;  // the creation under way, if any
};

}  // namespace kelvaro::model
