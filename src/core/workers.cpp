#include "core/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kelvaro::core {

namespace {

// One loop's parts, on its caller's stack. It leaves the queue once every
// part is taken; its caller returns only when every part has ended, so no
// helper holds it after that.
struct Loop {
  const std::function<void(int)>* body = nullptr;
  int count = 0;
  int next = 0;  // the first part nobody has taken
  int left = 0;  // parts not yet ended
  std::exception_ptr failure;
  std::atomic<bool> failed{false};  // parts not started yet are skipped
};

// Helpers wait for loops and take their parts in the order the loops came.
// A caller never waits for a part that nobody has started: it runs its own
// loop's untaken parts first and then only waits for parts that are running.
// Since no part waits for anything but its own nested loop, which follows the
// same rule, loops cannot deadlock however they nest or however many threads
// call at once.
class Pool {
 public:
  void run(int count, const std::function<void(int)>& body) {
    Loop loop;
    loop.body = &body;
    loop.count = count;
    loop.left = count;
    {
      std::lock_guard lock(m_);
      const int wanted = std::min(count, core_count()) - 1;
      while (static_cast<int>(helpers_.size()) < wanted) helpers_.emplace_back([this] { serve(); });
      queue_.push_back(&loop);
    }
    wake_.notify_all();
    std::unique_lock lock(m_);
    while (loop.next < loop.count) run_part(lock, loop);
    ended_.wait(lock, [&] { return loop.left == 0; });
    if (loop.failure) std::rethrow_exception(loop.failure);
  }

 private:
  // Takes the next part of loop and runs it with the lock released.
  void run_part(std::unique_lock<std::mutex>& lock, Loop& loop) {
    const int part = loop.next++;
    if (loop.next == loop.count) queue_.erase(std::find(queue_.begin(), queue_.end(), &loop));
    lock.unlock();
    std::exception_ptr failure;
    try {
      if (!loop.failed.load(std::memory_order_relaxed)) (*loop.body)(part);
    } catch (...) {
      failure = std::current_exception();
      loop.failed.store(true, std::memory_order_relaxed);
    }
    lock.lock();
    if (failure && !loop.failure) loop.failure = failure;
    if (--loop.left == 0) ended_.notify_all();
  }

  void serve() {
    std::unique_lock lock(m_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      run_part(lock, *queue_.front());
    }
  }

  std::mutex m_;
  std::condition_variable wake_, ended_;
  std::deque<Loop*> queue_;
  std::vector<std::thread> helpers_;
};

// Never destroyed: a detached background job may still be inside a loop
// while the program exits, and the helpers only ever sleep between loops.
Pool& pool() {
  static Pool* shared = new Pool;
  return *shared;
}

}  // namespace

int core_count() {
  static const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return cores;
}

void parallel_for(int count, const std::function<void(int)>& body) {
  if (count <= 0) return;
  if (count == 1 || core_count() == 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  pool().run(count, body);
}

size_t memory_budget(size_t most) {
  const unsigned long long memory = platform::physical_memory();
  return memory > 0 ? static_cast<size_t>(std::min<unsigned long long>(most, memory / 4)) : most;
}

size_t picture_budget() { return memory_budget(size_t{1} << 30); }

void parallel_for_within(int count, const std::function<size_t(int)>& cost, size_t budget,
                         const std::function<void(int)>& body) {
  std::mutex m;
  std::condition_variable freed;
  int next = 0, running = 0;
  size_t held = 0;
  bool failed = false;
  // One lane per core, each taking items in turn. A lane waits only while
  // another item is running, and that item ends without waiting on it.
  parallel_for(std::min(count, core_count()), [&](int) {
    for (;;) {
      int i;
      {
        std::lock_guard lock(m);
        if (failed || next >= count) return;
        i = next++;
      }
      const size_t bytes = cost(i);
      {
        std::unique_lock lock(m);
        freed.wait(lock, [&] { return running == 0 || held + bytes <= budget; });
        if (failed) return;
        held += bytes;
        ++running;
      }
      auto release = [&] {
        std::lock_guard lock(m);
        held -= bytes;
        --running;
        freed.notify_all();
      };
      try {
        body(i);
      } catch (...) {
        {
          std::lock_guard lock(m);
          failed = true;
        }
        release();
        throw;
      }
      release();
    }
  });
}

}  // namespace kelvaro::core
