// A real Tk interpreter with the dark theme installed, one per test.
// Needs an X display; the test command starts Xvfb when there is none.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <string>

#include "theme/theme.h"
#include "tk/tk.h"

namespace kelvaro::testing {

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tk's own file dialogs unless the test command asks for another route:
    // a test never opens the desktop's chooser by accident.
    ::setenv("KELVARO_FILE_DIALOG", "tk", 0);
    theme::install();
    app_ = std::make_unique<tk::App>("kelvaro_tests");
  }
  void TearDown() override { app_.reset(); }

  tk::App& app() { return *app_; }
  tk::Widget root() { return app_->root(); }
  // Processes events for about ms milliseconds.
  void pump(int ms) { app_->pump(ms); }
  // Processes events until done() holds, for at most 5 seconds; whether it did.
  bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(20);
    }
    return true;
  }

  // Gives w the keyboard focus for keys sent to it next: keys go to the
  // widget that has the focus, and tests running beside this one on the
  // same display take the focus too, so it is taken back until it holds.
  void give_focus(const tk::Widget& w) {
    for (int i = 0; i < 100; ++i) {
      tk::call({"focus", "-force", w.path()});
      app_->update();
      if (tk::call({"focus"}).str() == w.path()) return;
      pump(20);
    }
  }

  // A text as Tk holds it once shown: each line shaped for the screen.
  static std::string shown_lines(const std::string& logical) {
    std::string out;
    for (size_t s = 0;;) {
      const size_t e = logical.find('\n', s);
      out += tk::display_text(logical.substr(s, e == std::string::npos ? std::string::npos : e - s));
      if (e == std::string::npos) return out;
      out += '\n';
      s = e + 1;
    }
  }
  // Where a widget is on the screen, in pixels.
  static int left_edge(const tk::Widget& w) { return w.winfo_int("rootx"); }
  static int right_edge(const tk::Widget& w) { return w.winfo_int("rootx") + w.winfo_int("width"); }
  static int top_edge(const tk::Widget& w) { return w.winfo_int("rooty"); }
  static int bottom_edge(const tk::Widget& w) { return w.winfo_int("rooty") + w.winfo_int("height"); }

  // The contrast ratio of two colours as the screen shows them (1 to 21); text
  // at 4.5 or more reads easily against its background.
  static double contrast(const std::string& a, const std::string& b) {
    auto luminance = [](const std::string& colour) {
      const auto rgb = tk::call({"winfo", "rgb", ".", colour}).as_list();
      double channel[3];
      for (int i = 0; i < 3; ++i) {
        const double c = static_cast<double>(rgb.at(i).as_int()) / 65535.0;
        channel[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      }
      return 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2];
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  }
  static constexpr double READABLE = 4.5;

  // Everything in a text widget (a result box).
  static std::string text_of(const tk::Widget& box) { return box.call({"get", "1.0", "end-1c"}).str(); }
  // A label's text as the program set it, after checking that Tk draws it shaped.
  static std::string label_text(const tk::Widget& label) {
    const std::string logical = label.cget("-text");
    EXPECT_EQ(tk::call({label.path(), "cget", "-text"}).str(), tk::display_text(logical));
    return logical;
  }

 private:
  std::unique_ptr<tk::App> app_;
};

}  // namespace kelvaro::testing
