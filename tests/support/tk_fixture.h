// A real Tk interpreter with the dark theme installed, one per test.
// Needs an X display; the test command starts Xvfb when there is none.
#pragma once

#include <gtest/gtest.h>

#include <memory>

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

 private:
  std::unique_ptr<tk::App> app_;
};

}  // namespace kelvaro::testing
