// Opens a tool's window, lets it draw, and reports "ready" on stdout once the
// event queue is empty; the start-up benchmark times that. Built twice: with
// the example tool alone, and, with KELVARO_BENCH_TOOL naming a tool of the
// registry, linked as the tool programs are.
#include <cstdio>
#include <cstdlib>

#include "ready_line.h"
#include "shell/tool_window.h"
#ifdef KELVARO_BENCH_TOOL
#include "tools/registry.h"
#else
#include "example/example_tool.h"
#endif

int main() {
#ifdef KELVARO_BENCH_TOOL
  const kelvaro::shell::ToolInfo tool = *kelvaro::tools::find_tool(KELVARO_BENCH_TOOL);
#else
  const kelvaro::shell::ToolInfo tool = kelvaro::shell::tool_info<kelvaro::example::ExampleTool>();
#endif
  kelvaro::shell::load();
  kelvaro::shell::ToolWindow window(tool);
  window.app().update();  // mapped, drawn, idle
  say_ready();
  // As the program does on close: the link and version workers are not waited for.
  std::_Exit(0);
}
