// The Tk binding against a real interpreter and real widgets under X.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(__unix__) && !defined(__APPLE__)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <tk.h>
#endif

#include "support/clipboard_lock.h"
#include "support/tk_fixture.h"
#include "text/arabic.h"
#include "tk/tk.h"

namespace kelvaro {
namespace {

using tk::Widget;

class Binding : public testing::TkTest {};

// Raw option value as Tk holds it, without the binding's read-back rule.
std::string raw(const Widget& w, const char* option) { return w.call({"cget", option}).str(); }

TEST_F(Binding, WordsReachTkAsThemselves) {
  // Each of these would change what a pasted-together Tcl command does.
  const std::vector<std::string> hostile = {
      "[exit 3]", "{unbalanced", "$env(HOME)", "say \"hi\"", "a\\nb", "; destroy .", "",
      "مسار/فيه مسافة [1].jpg"};
  for (const auto& text : hostile) {
    Widget label = Widget::create("ttk::label", root(), {{"-text", text}});
    EXPECT_EQ(label.cget("-text"), text);
    tk::StringVar v(text);
    EXPECT_EQ(v.get(), text);
    EXPECT_EQ(tk::call({"set", v.name()}).str(), text);
  }
  EXPECT_TRUE(root().exists());
}

TEST_F(Binding, HandlerFailureIsReportedAndTheWindowGoesOn) {
  int calls = 0;
  std::string cmd = app().command([&](const std::vector<tk::Obj>&) {
    ++calls;
    throw std::runtime_error("boom in handler");
  });
  Widget button = Widget::create("ttk::button", root(), {{"-command", cmd}});
  button.pack();
  ::testing::internal::CaptureStderr();
  button.call({"invoke"});
  button.call({"invoke"});
  // A Tcl error in a bound script is reported the same way, not as a dialog.
  tk::call({"bind", button.path(), "<<Boom>>", "error {tcl side}"});
  tk::call({"event", "generate", button.path(), "<<Boom>>", "-when", "tail"});
  // Every queued event and the idle report after it, however busy the
  // machine: a fixed 50 ms could pass before the report's turn.
  app().update();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 2);
  EXPECT_NE(err.find("boom in handler"), std::string::npos);
  EXPECT_NE(err.find("tcl side"), std::string::npos);
  EXPECT_TRUE(button.exists());
  EXPECT_EQ(tk::call({"winfo", "children", "."}).as_list().size(), 1u);
}

#if defined(__unix__) && !defined(__APPLE__)
// Another program's window that closes while this one reads it (drag and
// drop reads them all as the pointer moves) ends nothing once closed windows
// are tolerated; a handler set up later still sees the failure first.
TEST_F(Binding, AReadOfAClosedWindowEndsNothing) {
  app().tolerate_closed_windows();
  Display* tk_display = Tk_Display(Tk_MainWindow(app().interp()));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  XSync(other, False);
  XDestroyWindow(other, gone);
  XSync(other, False);
  auto read = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(tk_display, gone, XA_WM_NAME, 0, 1, False, AnyPropertyType, &type, &format, &items,
                       &left, &data);
    if (data != nullptr) XFree(data);
    XSync(tk_display, False);
  };
  read();  // would end the test program with Xlib's message
  int seen = 0;
  Tk_ErrorHandler later = Tk_CreateErrorHandler(
      tk_display, BadWindow, X_GetProperty, -1,
      [](ClientData counter, XErrorEvent*) {
        ++*static_cast<int*>(counter);
        return 0;
      },
      &seen);
  read();
  Tk_DeleteErrorHandler(later);
  EXPECT_EQ(seen, 1);
  XCloseDisplay(other);
}
#endif

TEST_F(Binding, EventBindingsAddAndReportFields) {
  Widget frame = Widget::create("frame", root(), {{"-width", 50}, {"-height", 40}});
  frame.pack();
  std::vector<std::string> seen;
  frame.bind("<<Ping>>", [&](const tk::Event& e) { seen.push_back("a" + e.widget); });
  frame.bind("<<Ping>>", [&](const tk::Event& e) { seen.push_back("b" + std::to_string(e.x)); });
  app().update();
  tk::call({"event", "generate", frame.path(), "<<Ping>>", "-x", 7, "-y", 3});
  EXPECT_EQ(seen, (std::vector<std::string>{"a" + frame.path(), "b7"}));
}

// Enter on a focused button presses it, as Space does, and the key goes no
// further: a window's own Enter (a prompt's OK) does not run beside it.
TEST_F(Binding, EnterPressesTheFocusedButton) {
  for (const char* cls : {"ttk::button", "button"}) {
    for (const char* key : {"Return", "KP_Enter", "space"}) {
      SCOPED_TRACE(std::string(cls) + " " + key);
      Widget top = Widget::create("toplevel", root());
      int pressed = 0, window_enter = 0;
      Widget button = Widget::create(
          cls, top, {{"-text", "زرار"}, {"-command", app().command([&](const auto&) { ++pressed; }, "press")}});
      button.pack();
      top.bind("<Return>", [&](const tk::Event&) { ++window_enter; });
      app().update();
      give_focus(button);
      tk::call({"event", "generate", button.path(), "<KeyPress>", "-keysym", key});
      // A classic button shows itself pressed for a moment first.
      EXPECT_TRUE(wait_until([&] { return pressed == 1; }));
      EXPECT_EQ(window_enter, 0);
      // A disabled button stays as it is (it is seen at once, with no moment
      // shown pressed).
      button.configure({{"-state", "disabled"}});
      give_focus(button);
      tk::call({"event", "generate", button.path(), "<KeyPress>", "-keysym", key});
      app().update();
      EXPECT_EQ(pressed, 1);
      top.destroy();
    }
  }
}

TEST_F(Binding, TimersFireOnlyWhileTheirWidgetLives) {
  Widget alive = Widget::create("frame", root());
  Widget doomed = Widget::create("frame", root());
  Widget cancelled = Widget::create("frame", root());
  std::vector<std::string> fired;
  tk::after(alive, 10, [&] { fired.push_back("alive"); });
  tk::after(doomed, 10, [&] { fired.push_back("doomed"); });
  tk::TimerId id = tk::after(cancelled, 10, [&] { fired.push_back("cancelled"); });
  tk::after(alive, 20, [&] { throw std::runtime_error("timer failure"); });
  tk::after(alive, 30, [&] { fired.push_back("after failure"); });
  doomed.destroy();
  tk::after_cancel(id);
  ::testing::internal::CaptureStderr();
  // Until the last timer has fired: a busy machine may be late by far more
  // than the timers' own delays.
  for (int i = 0; i < 100 && (fired.empty() || fired.back() != "after failure"); ++i) pump(50);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fired, (std::vector<std::string>{"alive", "after failure"}));
  EXPECT_NE(err.find("timer failure"), std::string::npos);
}

TEST_F(Binding, VariablesAndWriteTraces) {
  tk::StringVar s("أول");
  tk::IntVar i(4);
  tk::DoubleVar d(2.5);
  tk::BoolVar b(true);
  int writes = 0;
  s.trace_write([&] { ++writes; });
  tk::call({"set", s.name(), "من Tk"});  // a write from the Tcl side
  s.set("من C++");
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(s.get(), "من C++");
  EXPECT_EQ(i.get(), 4);
  tk::call({"set", i.name(), "12"});
  EXPECT_EQ(i.get(), 12);
  tk::call({"set", i.name(), "abc"});
  EXPECT_THROW(i.get(), tk::Error);
  EXPECT_DOUBLE_EQ(d.get(), 2.5);
  EXPECT_TRUE(b.get());
  b.set(false);
  EXPECT_EQ(tk::call({"set", b.name()}).str(), "0");
  // A checkbutton writes the variable itself.
  Widget check = Widget::create("ttk::checkbutton", root(), {{"-variable", b.name()}});
  check.call({"invoke"});
  EXPECT_TRUE(b.get());
}

TEST_F(Binding, PhotoIsFilledStraightFromPixels) {
  // 2x2 RGB, rows padded to 8 bytes, and a 2x1 RGBA.
  const std::uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 9, 9,  //
                              0, 0, 255, 10, 20, 30, 9, 9};
  tk::Photo photo(rgb, 2, 2, 3, 8);
  EXPECT_EQ(photo.width(), 2);
  EXPECT_EQ(photo.height(), 2);
  EXPECT_EQ(tk::call({photo.name(), "get", 1, 1}).str(), "10 20 30");
  EXPECT_EQ(tk::call({photo.name(), "get", 0, 1}).str(), "0 0 255");
  const std::uint8_t rgba[] = {1, 2, 3, 255, 4, 5, 6, 0};
  photo.put(rgba, 2, 1, 4);
  EXPECT_EQ(photo.height(), 1);
  EXPECT_EQ(tk::call({photo.name(), "get", 0, 0}).str(), "1 2 3");
  EXPECT_FALSE(tk::call({photo.name(), "transparency", "get", 0, 0}).as_bool());
  EXPECT_TRUE(tk::call({photo.name(), "transparency", "get", 1, 0}).as_bool());
  // A patch over part of the photo: only those pixels change, the size stays,
  // and a patch reaching past the photo is refused rather than growing it.
  photo.put(rgb, 2, 2, 3, 8);
  const std::uint8_t patch[] = {7, 8, 9};
  photo.put_at(1, 0, patch, 1, 1, 3);
  EXPECT_EQ(tk::call({photo.name(), "get", 1, 0}).str(), "7 8 9");
  EXPECT_EQ(tk::call({photo.name(), "get", 0, 0}).str(), "255 0 0");
  EXPECT_EQ(tk::call({photo.name(), "get", 1, 1}).str(), "10 20 30");
  EXPECT_THROW(photo.put_at(2, 0, patch, 1, 1, 3), tk::Error);
  EXPECT_EQ(photo.width(), 2);
  std::string name = photo.name();
  {
    tk::Photo moved(std::move(photo));
    EXPECT_EQ(moved.name(), name);
  }
  EXPECT_EQ(tk::call({"lsearch", "-exact", tk::call({"image", "names"}), name}).as_int(), -1);
}

TEST_F(Binding, TextClipboardRoundTrip) {
  const testing::ClipboardLock clipboard;
  tk::clipboard_set(root(), "نص {منسوخ} $x");
  EXPECT_EQ(tk::clipboard_get(root()), "نص {منسوخ} $x");
}

// On X11 Tk draws code points left to right, so display text is shaped and
// put in visual order on the way in; what the program reads stays logical.
class DisplayText : public testing::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (!app().x11()) GTEST_SKIP() << "display text is shaped only on X11";
  }
};

TEST_F(DisplayText, LabelsButtonsAndReadBack) {
  const std::string logical = "اختار 3 صور PNG";
  for (const char* cls : {"label", "ttk::label", "ttk::button", "button", "ttk::checkbutton",
                          "radiobutton", "ttk::labelframe"}) {
    Widget w = Widget::create(cls, root(), {{"-text", logical}});
    EXPECT_EQ(raw(w, "-text"), text::ar(logical)) << cls;
    EXPECT_EQ(w.cget("-text"), logical) << cls;
    w.configure({{"-text", "تم"}});
    EXPECT_EQ(raw(w, "-text"), text::ar("تم")) << cls;
    EXPECT_EQ(w.cget("-text"), "تم") << cls;
  }
  // Latin text passes as it is, and so does a window title.
  Widget plain = Widget::create("ttk::label", root(), {{"-text", "Kelvaro 1.1"}});
  EXPECT_EQ(raw(plain, "-text"), "Kelvaro 1.1");
  tk::call({"wm", "title", ".", logical});
  EXPECT_EQ(tk::call({"wm", "title", "."}).str(), logical);
  // An entry's typed text is the user's own.
  tk::StringVar typed(logical);
  Widget::create("ttk::entry", root(), {{"-textvariable", typed.name()}});
  EXPECT_EQ(tk::call({"set", typed.name()}).str(), logical);
}

TEST_F(DisplayText, WrappedLabelBreaksInLogicalOrderThenShapesEachLine) {
  const std::string logical =
      "اختار الصور اللي عايز تعمل منها كولاج، وحدد الشبكة والمقاس والمسافة ولون الخلفية، "
      "وبعدين اضغط معاينة عشان تشوف النتيجة قبل الحفظ";
  const int wrap = 200;
  Widget label = Widget::create("ttk::label", root(),
                                {{"-text", logical}, {"-wraplength", wrap}, {"-justify", "right"}});
  std::string shown = raw(label, "-text");
  EXPECT_EQ(label.cget("-text"), logical);
  // Undo the split: the logical lines, shaped one by one, rebuild the text.
  std::vector<std::string> words;
  for (size_t s = 0, e; s <= logical.size(); s = e + 1) {
    e = logical.find(' ', s);
    if (e == std::string::npos) e = logical.size();
    words.push_back(logical.substr(s, e - s));
  }
  std::string expected, line;
  std::string font = tk::call({"ttk::style", "lookup", "TLabel", "-font"}).str();
  int lines = 1;
  for (const auto& w : words) {
    std::string candidate = line.empty() ? w : line + " " + w;
    if (!line.empty() && tk::font_measure(font, text::ar(candidate)) > wrap) {
      expected += text::ar_line(line, true) + "\n";
      line = w;
      ++lines;
    } else {
      line = candidate;
    }
  }
  expected += text::ar_line(line, true);
  EXPECT_GT(lines, 2);
  EXPECT_EQ(shown, expected);
  // Every drawn line fits, so Tk breaks nothing itself.
  for (size_t s = 0, e; s < shown.size(); s = e + 1) {
    e = shown.find('\n', s);
    if (e == std::string::npos) e = shown.size();
    EXPECT_LE(tk::font_measure(font, shown.substr(s, e - s)), wrap);
  }
  // A new wrap length re-wraps the same logical text.
  label.configure({{"-wraplength", 2000}});
  EXPECT_EQ(raw(label, "-text"), text::ar(logical));
}

TEST_F(DisplayText, ReadOnlyComboboxShowsShapedChoicesAndGivesBackLogicalOnes) {
  tk::StringVar choice("متوسط");
  std::vector<std::string> values{"صغير", "متوسط", "كبير"};
  Widget box = Widget::create("ttk::combobox", root(),
                              {{"-textvariable", choice.name()},
                               {"-values", values},
                               {"-state", "readonly"}});
  // The choice set before the box existed is shown shaped too.
  EXPECT_EQ(box.call({"get"}).str(), text::ar("متوسط"));
  EXPECT_EQ(choice.get(), "متوسط");
  std::vector<tk::Obj> shown = box.call({"cget", "-values"}).as_list();
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(shown[i].str(), text::ar(values[i]));
  // The user picks the third choice: Tk stores what it shows.
  box.call({"current", 2});
  EXPECT_EQ(tk::call({"set", choice.name()}).str(), text::ar("كبير"));
  EXPECT_EQ(choice.get(), "كبير");
  // The program sets a choice by its logical label; the box shows it shaped.
  choice.set("صغير");
  EXPECT_EQ(box.call({"get"}).str(), text::ar("صغير"));
  EXPECT_EQ(choice.get(), "صغير");
}

TEST_F(DisplayText, CanvasMenuTreeAndTextWidgets) {
  const std::string logical = "سلام عليكم";
  const std::string shaped = text::ar(logical);
  Widget canvas = Widget::create("canvas", root());
  long long item = canvas.canvas_create("text", {10, 10}, {{"-text", logical}});
  EXPECT_EQ(canvas.call({"itemcget", item, "-text"}).str(), shaped);

  Widget menu = Widget::create("menu", root());
  menu.menu_add("command", {{"-label", logical}});
  EXPECT_EQ(menu.call({"entrycget", "end", "-label"}).str(), shaped);

  Widget tree = Widget::create("ttk::treeview", root(), {{"-columns", "a b"}});
  tree.tree_heading("a", {{"-text", logical}});
  EXPECT_EQ(tree.call({"heading", "a", "-text"}).str(), shaped);
  std::string row = tree.tree_insert("", "end", {{"-values", std::vector<std::string>{logical, "42"}}});
  auto cells = tree.call({"item", row, "-values"}).as_list();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].str(), shaped);
  EXPECT_EQ(cells[1].str(), "42");

  Widget text = Widget::create("text", root());
  text.text_insert("1.0", logical + "\nسطر تاني");
  EXPECT_EQ(text.call({"get", "1.0", "end-1c"}).str(), shaped + "\n" + text::ar("سطر تاني"));
}

}  // namespace
}  // namespace kelvaro
