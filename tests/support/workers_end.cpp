// The test process waits for the background workers its windows started (a
// link refresh, a version query) before it ends. The programs themselves end
// with _Exit when work is still running; a test binary returns from main, and
// a detached worker still inside the network library while the process tears
// down its statics can crash it after every test has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ui/run_bg.h"

namespace kelvaro::testing {
namespace {

class WorkersEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ui::live_workers() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

[[maybe_unused]] ::testing::Environment* const workers_end =
    ::testing::AddGlobalTestEnvironment(new WorkersEnd);

}  // namespace
}  // namespace kelvaro::testing
