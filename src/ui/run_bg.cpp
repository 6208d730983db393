/*
 * Runs jobs on detached threads; an atomic count goes up before each thread starts and down once
 * its job returns or throws.
 */
#include "ui/run_bg.h"

#include <thread>

namespace kelvaro::ui {

namespace {
std::atomic<int> g_live{0};
}

int live_workers() { return g_live.load(); }

void start_worker(std::function<void()> fn) {
  g_live.fetch_add(1);
  std::thread([fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      // Nothing escapes a worker.
    }
    g_live.fetch_sub(1);
  }).detach();
}

}  // namespace kelvaro::ui
