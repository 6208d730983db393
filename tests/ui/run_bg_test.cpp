// The background runner: a real worker thread, real Tk timers.
#include "ui/run_bg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tk_fixture.h"

namespace kelvaro {
namespace {

using Clock = std::chrono::steady_clock;

class RunBg : public testing::TkTest {
 protected:
  // Milliseconds since the test's start.
  int since(Clock::time_point start) const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
};

TEST_F(RunBg, QuickWorkTicksOnceThenCompletesAtTheFirstCheck) {
  tk::Widget w = tk::Widget::create("frame", root());
  std::vector<std::string> order;
  int done_at = -1;
  auto start = Clock::now();
  ui::run_bg<int>(
      w, [] { return 42; },
      [&](ui::Outcome<int> o) {
        order.push_back("done " + std::to_string(*o.value));
        done_at = since(start);
      },
      [&] { order.push_back("tick"); });
  EXPECT_TRUE(order.empty());  // nothing before the first check
  pump(400);
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "done 42"}));
  EXPECT_GE(done_at, ui::POLL_MS);
  EXPECT_LT(done_at, ui::POLL_MS + 150);
}

TEST_F(RunBg, LongWorkIsCheckedEveryPollUntilItEnds) {
  tk::Widget w = tk::Widget::create("frame", root());
  int ticks = 0, ticks_at_done = -1, done_at = -1;
  auto start = Clock::now();
  ui::run_bg<std::string>(
      w,
      [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return std::string("خلصنا ✔");
      },
      [&](ui::Outcome<std::string> o) {
        EXPECT_EQ(*o.value, "خلصنا ✔");
        ticks_at_done = ticks;
        done_at = since(start);
      },
      [&] { ++ticks; });
  pump(1500);
  // The ninth check, at about 1080 ms, finds it finished. Tk times its
  // timers by the wall clock, which a busy virtual machine lets drift from
  // the steady one by tens of milliseconds, and each check is armed when the
  // one before ran: on a loaded machine eight late checks already pass the
  // second, and the eighth finds it. The count tells the cadence, no check
  // comes after the end, and the time tells only that the work was not cut
  // short.
  EXPECT_GE(ticks_at_done, 8);
  EXPECT_LE(ticks_at_done, 9);
  EXPECT_EQ(ticks, ticks_at_done);
  EXPECT_GE(done_at, 1000);
  EXPECT_LT(done_at, 1400);
}

TEST_F(RunBg, AFailureArrivesAsAFailureWithItsMessage) {
  tk::Widget w = tk::Widget::create("frame", root());
  std::optional<ui::Outcome<int>> got;
  ui::run_bg<int>(
      w, []() -> int { throw std::runtime_error("الملف مش موجود"); },
      [&](ui::Outcome<int> o) { got = std::move(o); });
  pump(400);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->ok());
  EXPECT_EQ(got->error, "الملف مش موجود");
}

TEST_F(RunBg, NothingArrivesOnceTheWidgetIsGone) {
  tk::Widget w = tk::Widget::create("frame", root());
  int ticks = 0, dones = 0;
  ui::run_bg<int>(
      w,
      [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 1;
      },
      [&](ui::Outcome<int>) { ++dones; }, [&] { ++ticks; });
  pump(150);
  EXPECT_EQ(ticks, 1);
  w.destroy();
  pump(400);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(dones, 0);
  EXPECT_EQ(ui::live_workers(), 0);  // the worker still ran to its end
}

}  // namespace
}  // namespace kelvaro
