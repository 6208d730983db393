// Slow work off the UI thread, its outcome handed back on the UI thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tk/tk.h"

namespace kelvaro::ui {

// What a piece of work ended with: its value, or the failure's message.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

// Worker threads still running; the program does not wait for them at exit.
int live_workers();

// Starts fn on a detached worker thread that counts in live_workers().
// A thread of its own, not one of the worker pool's (core/workers.h): a
// background job lasts a whole batch and waits on disks and the network, so
// on the pool it would hold a core's helper that the batch's own parallel
// loops want. The job is just another caller of those loops, taking parts of
// them itself, so it can never wait on a pool busy with it.
void start_worker(std::function<void()> fn);

// How often the UI thread looks at the worker.
inline constexpr int POLL_MS = 120;

namespace detail {

template <typename T>
struct Slot {
  Outcome<T> outcome;              // written once by the worker
  std::atomic<bool> finished{false};  // released after the write
};

template <typename T>
void check(const tk::Widget& widget, std::shared_ptr<Slot<T>> slot,
           std::function<void(Outcome<T>)> done, std::function<void()> tick) {
  // A timer on a destroyed widget never fires: the page is gone, so is done().
  tk::after(widget, POLL_MS, [widget, slot, done = std::move(done), tick = std::move(tick)] {
    if (tick) tick();
    if (!slot->finished.load(std::memory_order_acquire)) {
      check(widget, slot, done, tick);
      return;
    }
    done(std::move(slot->outcome));
  });
}

}  // namespace detail

// Runs work on a worker thread; every 120 ms the UI thread calls tick (when
// given) and, once the work has ended, done with its outcome, exactly once.
// When widget is gone by then, nothing more happens. work must not touch Tk.
template <typename T>
void run_bg(const tk::Widget& widget, std::function<T()> work,
            std::function<void(Outcome<T>)> done, std::function<void()> tick = {}) {
  auto slot = std::make_shared<detail::Slot<T>>();
  start_worker([slot, work = std::move(work)] {
    try {
      slot->outcome.value.emplace(work());
    } catch (const std::exception& e) {
      slot->outcome.error = e.what();
    } catch (...) {
      slot->outcome.error = "unknown failure";
    }
    slot->finished.store(true, std::memory_order_release);
  });
  detail::check(widget, slot, std::move(done), std::move(tick));
}

}  // namespace kelvaro::ui
