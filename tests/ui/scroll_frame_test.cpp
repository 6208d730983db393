// The scrolling panel in a real window: wheel events from widgets inside it
// scroll it by whole notches, events from outside do not, and short content
// does not scroll at all.
#include "ui/scroll_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/tk_fixture.h"

namespace kelvaro {
namespace {

TEST(WheelUnits, WholeNotchesTowardZero) {
  struct Case {
    int delta, units;
  };
  for (const Case& c : {Case{120, -1}, Case{-120, 1}, Case{60, 0}, Case{-60, 0}, Case{-360, 3}, Case{240, -2},
                        Case{-239, 1}, Case{0, 0}}) {
    EXPECT_EQ(ui::wheel_units(c.delta), c.units) << c.delta;
  }
}

class ScrollFrameTest : public testing::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    tk::call({"wm", "geometry", ".", "400x300"});
    outside = tk::Widget::create("ttk::label", root(), {{"-text", "outside"}});
    outside.pack({{"-side", "top"}});
    panel = std::make_unique<ui::ScrollFrame>(root());
    panel->frame.pack({{"-fill", "both"}, {"-expand", 1}});
  }
  void fill(int rows) {
    for (int i = 0; i < rows; ++i) {
      tk::Widget::create("ttk::label", panel->inner, {{"-text", "row " + std::to_string(i)}}).pack({{"-fill", "x"}});
    }
    // Laid out: the canvas shown at its size in the 300-pixel window (a
    // wheel notch scrolls by a tenth of its height) and the scroll region
    // following the rows' height. On a busy machine that takes longer than
    // any fixed wait.
    const int wanted = rows * 10;
    ASSERT_TRUE(wait_until([&] {
      const auto region = tk::call({panel->canvas.path(), "cget", "-scrollregion"}).as_list();
      return panel->canvas.winfo_int("ismapped") == 1 && panel->canvas.winfo_int("height") > 100 &&
             region.size() == 4 && panel->inner.winfo_int("height") >= wanted &&
             region[3].as_int() == panel->inner.winfo_int("height");
    }));
  }
  // The fraction of the content above the visible part.
  double top() { return tk::call({panel->canvas.path(), "yview"}).as_list().at(0).as_double(); }
  void wheel(const tk::Widget& over, int delta) {
    tk::call({"event", "generate", over.path(), "<MouseWheel>", "-delta", delta, "-when", "now"});
    pump(20);
  }

  tk::Widget outside;
  std::unique_ptr<ui::ScrollFrame> panel;
};

TEST_F(ScrollFrameTest, TheWheelOverAnythingInsideScrollsByNotches) {
  fill(200);
  const tk::Widget row = panel->inner.children().at(5);
  ASSERT_EQ(top(), 0);
  wheel(row, 60);
  wheel(row, -60);
  EXPECT_EQ(top(), 0) << "half a notch moves nothing";
  wheel(row, -360);
  const double three = top();
  EXPECT_GT(three, 0);
  wheel(panel->canvas, 120);
  wheel(panel->canvas, 120);
  wheel(panel->canvas, 120);
  EXPECT_EQ(top(), 0) << "three notches back up undo three down";
  wheel(outside, -360);
  EXPECT_EQ(top(), 0) << "the wheel outside the panel";
  // The content spans the canvas's width.
  EXPECT_EQ(panel->inner.winfo_int("width"), panel->canvas.winfo_int("width"));
}

TEST_F(ScrollFrameTest, ShortContentStaysPut) {
  fill(2);
  wheel(panel->inner.children().at(0), -360);
  EXPECT_EQ(top(), 0);
  const auto region = tk::call({panel->canvas.path(), "cget", "-scrollregion"}).as_list();
  ASSERT_EQ(region.size(), 4u);
  EXPECT_EQ(region[3].as_int(), panel->inner.winfo_int("height"));
}

TEST_F(ScrollFrameTest, AHandlerOutlivesItsPanelHarmlessly) {
  fill(50);
  panel->frame.destroy();
  auto other = ui::ScrollFrame(root());
  other.frame.pack({{"-fill", "both"}, {"-expand", 1}});
  EXPECT_NO_THROW(wheel(other.canvas, -120));
}

}  // namespace
}  // namespace kelvaro
