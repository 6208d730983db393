/*
 * Builds a scrolling panel from a canvas, a frame embedded in it and a scroll bar. Two <Configure>
 * bindings keep them in step: when the content changes size the scroll region is measured again,
 * and when the canvas does, the embedded frame takes its width. Wheel events arrive through
 * application-wide bindings, and wheel() picks out those that belong to this panel.
 */
#include "ui/scroll_frame.h"

#include <cmath>
#include <string>
#include <vector>

namespace kelvaro::ui {

// A delta of 120 gives -1 (up), -240 gives 2 (down), and 60 gives -0.5, which becomes 0.
int wheel_units(int delta) { return static_cast<int>(std::trunc(-delta / 120.0)); }

ScrollFrame::ScrollFrame(const tk::Widget& parent) {
  frame = tk::Widget::create("ttk::frame", parent);
  canvas = tk::Widget::create("canvas", frame, {{"-highlightthickness", 0}, {"-bg", "#ffffff"}});
  tk::Widget bar = tk::Widget::create(
      "ttk::scrollbar", frame,
      {{"-orient", "vertical"}, {"-command", std::vector<std::string>{canvas.path(), "yview"}}});
  inner = tk::Widget::create("ttk::frame", canvas);

  // The handlers capture copies of the widget handles and the item number, not this, so they don't
  // depend on where the ScrollFrame object lives.
  const tk::Widget c = canvas;
  inner.bind("<Configure>", [c](const tk::Event&) {
    if (c.exists()) c.configure({{"-scrollregion", tk::call({c.path(), "bbox", "all"})}});
  });
  win = tk::call({canvas.path(), "create", "window", 0, 0, "-window", inner.path(), "-anchor", "nw"}).as_int();
  canvas.bind("<Configure>", [c, item = win](const tk::Event& e) {
    if (c.exists()) tk::call({c.path(), "itemconfigure", item, "-width", e.width});
  });
  canvas.configure({{"-yscrollcommand", std::vector<std::string>{bar.path(), "set"}}});
  bar.pack({{"-side", "left"}, {"-fill", "y"}});
  canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});

  // Added after whatever wheel bindings the application has; it stays for
  // the application's life and finds the panel gone once it is destroyed.
  // X11 reports the wheel as buttons 4 and 5, one notch each.
  const tk::Widget all("all"), f = frame;
  all.bind("<MouseWheel>", [f, c](const tk::Event& e) { wheel(f, c, e); });
  if (tk::App::current().x11()) {
    // The event is taken by value so that a delta can be filled in before the shared handler sees
    // it.
    all.bind("<Button-4>", [f, c](tk::Event e) {
      e.delta = 120;
      wheel(f, c, e);
    });
    all.bind("<Button-5>", [f, c](tk::Event e) {
      e.delta = -120;
      wheel(f, c, e);
    });
  }
}

void ScrollFrame::to_top() const { canvas.call({"yview", "moveto", 0}); }

void ScrollFrame::wheel(const tk::Widget& frame, const tk::Widget& canvas, const tk::Event& event) {
  if (!frame.exists()) return;
  if (!event.widget.starts_with(frame.path())) return;
  const int units = wheel_units(event.delta);
  if (units != 0) tk::call({canvas.path(), "yview", "scroll", units, "units"});
}

}  // namespace kelvaro::ui
