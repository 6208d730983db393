// Opens the example tool's window, lets it draw, and reports "ready" on
// stdout once the event queue is empty; the start-up benchmark times that.
#include <cstdio>
#include <cstdlib>

#include "example/example_tool.h"
#include "shell/tool_window.h"

int main() {
  kelvaro::shell::load();
  kelvaro::shell::ToolWindow window(kelvaro::shell::tool_info<kelvaro::example::ExampleTool>());
  window.app().update();  // mapped, drawn, idle
  std::puts("ready");
  std::fflush(stdout);
  // As the program does on close: the link and version workers are not waited for.
  std::_Exit(0);
}
