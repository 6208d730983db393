// A small tool kept for tests and the start-up benchmark, and as a template
// for new tools: one page made of the shared blocks.
#pragma once

#include <optional>

#include "shell/tool.h"
#include "tk/tk.h"
#include "tools/category.h"

namespace kelvaro::example {

class ExampleTool : public shell::Tool {
 public:
  static constexpr const char* ID = "ExampleTool";
  static constexpr const char* NAME = "أداة تجريبية";
  static constexpr const char* CATEGORY = tools::CATEGORY;

  void build(const tk::Widget& parent) override;

  // Widgets and variables that tests reach for.
  tk::Widget go, result, status, size_box;
  std::optional<tk::StringVar> size, file;
  std::optional<tk::IntVar> quality;
  int presses = 0;
};

}  // namespace kelvaro::example
