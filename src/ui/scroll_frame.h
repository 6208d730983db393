// A panel whose content scrolls up and down with the mouse wheel: a canvas
// holding one frame (inner) that always spans the visible width, and a
// scroll bar at the left edge. Callers pack the panel and put rows into inner.
#pragma once

#include "tk/tk.h"

namespace kelvaro::ui {

// The canvas units one wheel event scrolls: -delta / 120 truncated toward
// zero (one notch of 120 is one unit, a unit being a tenth of the visible
// height). A fine-grained delta under 120 moves nothing.
int wheel_units(int delta);

class ScrollFrame {
 public:
  explicit ScrollFrame(const tk::Widget& parent);

  tk::Widget frame;   // the panel itself (a themed frame)
  tk::Widget canvas;  // white, no highlight border
  tk::Widget inner;   // the content
  long long win = 0;  // the canvas window item holding inner

  // Shows the content from its top, as a new content should be: a short
  // content after a long one scrolled down would stand above the view.
  void to_top() const;

  // The wheel handler, added to the application's wheel bindings: scrolls
  // when the event comes from a widget inside the panel, by its path name.
  // A panel that is gone does nothing.
  static void wheel(const tk::Widget& frame, const tk::Widget& canvas, const tk::Event& event);
};

}  // namespace kelvaro::ui
