#include "core/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvaro::core {
namespace {

TEST(Workers, EveryPartRunsOnceAndTheCoresShareThem) {
  // Each part waits until it has seen as many threads as there are cores (up
  // to 64), so a pool that left the helpers idle would hold the first part
  // for the whole ten seconds.
  const size_t wanted = static_cast<size_t>(std::min(core_count(), 64));
  std::vector<std::atomic<int>> runs(64);
  std::mutex m;
  std::set<std::thread::id> threads;
  parallel_for(64, [&](int i) {
    ++runs[static_cast<size_t>(i)];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(m);
    threads.insert(std::this_thread::get_id());
    while (threads.size() < wanted && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
  });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(threads.size(), wanted);
  parallel_for(0, [](int) { FAIL() << "no parts"; });
}

// Background jobs each running loops whose parts run loops again, all at
// once and more of them than there are cores: every loop ends.
TEST(Workers, LoopsInsideLoopsFromSeveralThreadsAllEnd) {
  std::atomic<long> sum{0};
  std::vector<std::thread> jobs;
  for (int j = 0; j < 2 * core_count() + 2; ++j) {
    jobs.emplace_back([&] {
      parallel_for(6, [&](int) {
        parallel_for(5, [&](int i) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          sum += i + 1;
        });
      });
    });
  }
  for (auto& t : jobs) t.join();
  EXPECT_EQ(sum.load(), (2L * core_count() + 2) * 6 * 15);
}

TEST(Workers, AFailureReachesTheCallerAndThePoolGoesOn) {
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(8,
                            [&](int i) {
                              ++ran;
                              if (i == 0) throw std::runtime_error("bad part");
                            }),
               std::runtime_error);
  EXPECT_GE(ran.load(), 1);
  std::atomic<int> after{0};
  parallel_for(8, [&](int) { ++after; });
  EXPECT_EQ(after.load(), 8);
}


// Items whose costs together pass the budget never run at the same time;
// smaller ones do; one larger than the whole budget still runs, alone.
TEST(Workers, ItemsRunTogetherOnlyWhileTheirCostsFitTheBudget) {
  const std::vector<size_t> costs = {40, 40, 70, 10, 150, 30, 30, 60};
  std::mutex m;
  size_t held = 0, most = 0;
  int running = 0, alone_breaches = 0;
  std::vector<int> ran(costs.size());
  parallel_for_within(
      static_cast<int>(costs.size()), [&](int i) { return costs[static_cast<size_t>(i)]; }, 100, [&](int i) {
        const size_t cost = costs[static_cast<size_t>(i)];
        {
          std::lock_guard lock(m);
          held += cost;
          ++running;
          if (cost > 100 && running > 1) ++alone_breaches;
          if (cost <= 100) most = std::max(most, held);
          ++ran[static_cast<size_t>(i)];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(m);
        held -= cost;
        --running;
      });
  EXPECT_EQ(ran, std::vector<int>(costs.size(), 1));
  EXPECT_LE(most, 100u);
  EXPECT_EQ(alone_breaches, 0);
  EXPECT_LE(picture_budget(), size_t{1} << 30);
  EXPECT_GT(picture_budget(), 0u);
}

}  // namespace
}  // namespace kelvaro::core
