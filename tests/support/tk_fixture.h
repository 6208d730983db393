// A real Tk interpreter with the dark theme installed, one per test.
// Needs an X display; the test command starts Xvfb when there is none.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "theme/theme.h"
#include "tk/tk.h"

namespace kelvaro::testing {

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme::install();
    app_ = std::make_unique<tk::App>("kelvaro_tests");
  }
  void TearDown() override { app_.reset(); }

  tk::App& app() { return *app_; }
  tk::Widget root() { return app_->root(); }
  // Processes events for about ms milliseconds.
  void pump(int ms) { app_->pump(ms); }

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
